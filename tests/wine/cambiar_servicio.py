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
import json
import sys
import urllib.parse
import urllib.request


def main():
    base, correo, clave, orden, ruta = sys.argv[1:6]

    def pedir(metodo, camino, cuerpo=None, token=None):
        datos = json.dumps(cuerpo).encode() if cuerpo is not None else None
        req = urllib.request.Request(base + camino, data=datos, method=metodo)
        if datos is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    cuenta = pedir("POST", "/v1/sesiones", {"correo": correo, "clave": clave})
    token = cuenta["token"]
    carpeta = cuenta["organizaciones"][0]["carpetaRaizId"]
    partes = ruta.split("/")

    def q(x):
        return urllib.parse.quote(x, safe="")

    # Walk down to the parent folder by the exact names.
    for nombre in partes[:-1]:
        vista = pedir("GET", "/v1/carpetas/" + q(carpeta), token=token)
        carpeta = next(c["id"] for c in vista["carpetas"] if c["nombre"] == nombre)
    vista = pedir("GET", "/v1/carpetas/" + q(carpeta), token=token)
    ultimo = partes[-1]
    if orden == "papelera":
        for c in vista["carpetas"]:
            if c["nombre"] == ultimo:
                return pedir("POST", "/v1/carpetas/" + q(c["id"]) + "/papelera", {}, token=token)
        for a in vista["archivos"]:
            if a["nombre"] == ultimo:
                return pedir("POST", "/v1/archivos/" + q(a["id"]) + "/papelera", {}, token=token)
        raise OSError("no existe: " + ruta)
    if orden == "subir":
        with open(sys.argv[6], "rb") as f:
            contenido = f.read()
        pedido = pedir("POST", "/v1/subidas", {"carpetaId": carpeta, "nombre": ultimo,
                                               "tamanoBytes": len(contenido), "tipo": "application/octet-stream"},
                       token=token)
        req = urllib.request.Request(pedido["url"], data=contenido, method="PUT")
        with urllib.request.urlopen(req, timeout=60):
            pass
        return pedir("POST", "/v1/subidas/" + q(pedido["versionId"]) + "/confirmar", {}, token=token)
    raise OSError("orden desconocida: " + orden)


if __name__ == "__main__":
    try:
        main()
    except (OSError, StopIteration, KeyError) as e:
        print("cambiar_servicio: %s" % e, file=sys.stderr)
        sys.exit(1)
