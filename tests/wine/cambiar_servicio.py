#!/usr/bin/env python3
"""Changes the development service's tree as another user of the company
would, for the Wine scripts.

Usage: cambiar_servicio.py BASE EMAIL PASSWORD papelera PATH
       cambiar_servicio.py BASE EMAIL PASSWORD subir PATH LOCAL_FILE
papelera sends the folder or file at PATH to the recycle bin; subir puts
LOCAL_FILE's bytes at PATH (a new file, or new content for the file there;
its folder must exist). PATH joins the service's names with "/". Exit code
1 when the service refuses or cannot be asked.
"""
import sys
import urllib.request

from sesion_servicio import Sesion, q


def main():
    base, correo, clave, orden, ruta = sys.argv[1:6]

    sesion = Sesion(base, correo, clave)
    pedir = sesion.pedir
    carpeta = sesion.raiz
    partes = ruta.split("/")

    # Walk down to the parent folder by the exact names.
    for nombre in partes[:-1]:
        vista = sesion.carpeta(carpeta)
        carpeta = next(c["id"] for c in vista["carpetas"] if c["nombre"] == nombre)
    vista = sesion.carpeta(carpeta)
    ultimo = partes[-1]
    if orden == "papelera":
        for c in vista["carpetas"]:
            if c["nombre"] == ultimo:
                return pedir("POST", "/v1/carpetas/" + q(c["id"]) + "/papelera", {})
        for a in vista["archivos"]:
            if a["nombre"] == ultimo:
                return pedir("POST", "/v1/archivos/" + q(a["id"]) + "/papelera", {})
        raise OSError("no existe: " + ruta)
    if orden == "subir":
        with open(sys.argv[6], "rb") as f:
            contenido = f.read()
        pedido = pedir("POST", "/v1/subidas", {"carpetaId": carpeta, "nombre": ultimo,
                                               "tamanoBytes": len(contenido), "tipo": "application/octet-stream"})
        req = urllib.request.Request(pedido["url"], data=contenido, method="PUT")
        with urllib.request.urlopen(req, timeout=60):
            pass
        return pedir("POST", "/v1/subidas/" + q(pedido["versionId"]) + "/confirmar", {})
    raise OSError("orden desconocida: " + orden)


if __name__ == "__main__":
    try:
        main()
    except (OSError, StopIteration, KeyError) as e:
        print("cambiar_servicio: %s" % e, file=sys.stderr)
        sys.exit(1)
