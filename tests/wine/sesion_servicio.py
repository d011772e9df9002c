"""A signed-in conversation with the development service, shared by the Wine
scripts' helpers (arbol_servicio.py, cambiar_servicio.py)."""
import json
import urllib.parse
import urllib.request


def q(x):
    """An id as one path segment."""
    return urllib.parse.quote(x, safe="")


class Sesion:
    """Signs in with an e-mail and password; pedir() then sends JSON requests
    with the session's token. raiz is the first organisation's root folder."""

    def __init__(self, base, correo, clave):
        self.base = base
        self.token = None
        cuenta = self.pedir("POST", "/v1/sesiones", {"correo": correo, "clave": clave})
        self.token = cuenta["token"]
        self.raiz = cuenta["organizaciones"][0]["carpetaRaizId"]

    def pedir(self, metodo, camino, cuerpo=None):
        datos = json.dumps(cuerpo).encode() if cuerpo is not None else None
        req = urllib.request.Request(self.base + camino, data=datos, method=metodo)
        if datos is not None:
            req.add_header("Content-Type", "application/json")
        if self.token:
            req.add_header("Authorization", "Bearer " + self.token)
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def carpeta(self, cid):
        return self.pedir("GET", "/v1/carpetas/" + q(cid))
