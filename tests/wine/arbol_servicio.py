#!/usr/bin/env python3
"""The company's tree as the development service holds it, for the Wine scripts.

Usage: arbol_servicio.py BASE EMAIL PASSWORD [--contenido] [--fechas]
Signs in, walks the tree from the first organisation's root folder and
prints one tab-separated line per item, parents before children:
    carpeta  PATH  ID  0
    archivo  PATH  ID  SIZE  [SHA256 of the content, with --contenido]  [actualizadoEn, with --fechas]
PATH joins the service's names with "/". Exit code 1 when the service
cannot be asked.
"""
import hashlib
import sys
import urllib.request

from sesion_servicio import Sesion


def main():
    base, correo, clave = sys.argv[1:4]
    contenido = "--contenido" in sys.argv[4:]
    fechas = "--fechas" in sys.argv[4:]

    sesion = Sesion(base, correo, clave)
    lineas = []
    pila = [(sesion.raiz, "")]
    while pila:
        cid, ruta = pila.pop(0)
        vista = sesion.carpeta(cid)
        for c in vista["carpetas"]:
            r = ruta + "/" + c["nombre"] if ruta else c["nombre"]
            lineas.append(["carpeta", r, c["id"], "0"])
            pila.append((c["id"], r))
        for a in vista["archivos"]:
            r = ruta + "/" + a["nombre"] if ruta else a["nombre"]
            linea = ["archivo", r, a["id"], str(a["tamanoBytes"])]
            if contenido:
                enlace = sesion.pedir("POST", "/v1/descargas", {"archivoId": a["id"]})
                with urllib.request.urlopen(enlace["url"], timeout=60) as d:
                    linea.append(hashlib.sha256(d.read()).hexdigest())
            if fechas:
                linea.append(a["actualizadoEn"])
            lineas.append(linea)
    for l in lineas:
        print("\t".join(l))


if __name__ == "__main__":
    try:
        main()
    except OSError as e:
        print("arbol_servicio: %s" % e, file=sys.stderr)
        sys.exit(1)
