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
import json
import sys
import urllib.parse
import urllib.request


def main():
    base, correo, clave = sys.argv[1:4]
    contenido = "--contenido" in sys.argv[4:]
    fechas = "--fechas" in sys.argv[4:]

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
    raiz = cuenta["organizaciones"][0]["carpetaRaizId"]
    lineas = []
    pila = [(raiz, "")]
    while pila:
        cid, ruta = pila.pop(0)
        vista = pedir("GET", "/v1/carpetas/" + urllib.parse.quote(cid, safe=""), token=token)
        for c in vista["carpetas"]:
            r = ruta + "/" + c["nombre"] if ruta else c["nombre"]
            lineas.append(["carpeta", r, c["id"], "0"])
            pila.append((c["id"], r))
        for a in vista["archivos"]:
            r = ruta + "/" + a["nombre"] if ruta else a["nombre"]
            linea = ["archivo", r, a["id"], str(a["tamanoBytes"])]
            if contenido:
                enlace = pedir("POST", "/v1/descargas", {"archivoId": a["id"]}, token=token)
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
