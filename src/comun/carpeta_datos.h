#pragma once
// Every file the program keeps in its data folder (%LOCALAPPDATA%\Tovix):
// its name, who writes it, and whether the uninstall deletes it. Writers,
// readers, the uninstall and its test all take the names from here, so a
// new file cannot be forgotten by one of them.
#include <array>

namespace tovix {

struct ArchivoDeDatos {
  const char* nombre;
  const char* escribe;  // who writes it
  bool al_desinstalar;  // the uninstall deletes it: it describes the user's session
};

namespace guardados {

inline constexpr ArchivoDeDatos TOKEN{"token.bin", "the token vault, protected for the user (windows/boveda_win.cpp)",
                                      true};
inline constexpr ArchivoDeDatos RAIZ_ID{"raiz-id.txt",
                                        "the session, once Explorer's pane has the root (portatil/raiz.cpp)", true};
inline constexpr ArchivoDeDatos ESTADO{"estado.json", "each pass and each Explorer change (motor/estado.cpp)", true};
// A state that read but was no state document, set aside: it names the
// account's files, so it goes with the state.
inline constexpr ArchivoDeDatos ESTADO_DANADO{"estado.danado.json",
                                              "a pass that found the state damaged (motor/estado.cpp)", true};
inline constexpr ArchivoDeDatos BORRADOR{"borrador-entrar.json", "the sign-in window's draft (escritorio/borrador.cpp)",
                                         true};
// The proof of this install's own uploads goes with the state it proves.
inline constexpr ArchivoDeDatos SUBIDOS{"subidos.json", "the proof of own uploads (motor/subidos.cpp)", true};
inline constexpr ArchivoDeDatos SUBIDOS_DIARIO{"subidos.diario", "that proof's journal (motor/subidos.cpp)", true};
inline constexpr ArchivoDeDatos CORREO_CUENTA{
    "correo-cuenta.txt", "the account check, for the sign-in after an ended session (windows/sesion_win.cpp)", true};
inline constexpr ArchivoDeDatos NO_SINCRONIZADOS{"no-sincronizados.txt",
                                                 "the tray's list of failing files (escritorio/bandeja_win.cpp)", true};
// What only this PC holds, what a pass held back, and what sync did: they
// describe the session's folder.
inline constexpr ArchivoDeDatos SOLO_AQUI{"solo-aqui.json", "each pass: what only this PC holds (motor/bucle.cpp)",
                                          true};
inline constexpr ArchivoDeDatos RETENIDOS{"retenidos.json", "each pass whose guard held removals (motor/bucle.cpp)",
                                          true};
inline constexpr ArchivoDeDatos ACTIVIDAD{
    "actividad.jsonl", "each pass, Explorer change and pin sweep: what sync did (motor/solo_aqui.cpp)", true};
inline constexpr ArchivoDeDatos ACTIVIDAD_ANTERIOR{"actividad.jsonl.1", "the journal, when it grows past its limit",
                                                   true};
inline constexpr ArchivoDeDatos AVISO_EDITADO{
    "aviso-editado.txt", "the tray, once it said that edits stay on this PC (escritorio/bandeja_win.cpp)", true};
// A pause chosen for this install would hold over a new one.
inline constexpr ArchivoDeDatos PAUSA{"pausa.txt", "the tray's pause (comun/pausa.cpp)", true};
inline constexpr ArchivoDeDatos LOG{"tovix.log", "the log (comun/registro.cpp)", false};
inline constexpr ArchivoDeDatos LOG_ANTERIOR{"tovix.log.1", "the log, when it grows past its limit", false};
inline constexpr ArchivoDeDatos ICONO{"tovix.ico", "the process frame at start (portatil/proceso.cpp)", false};
// A folder: one record per unfinished multipart upload.
inline constexpr ArchivoDeDatos SUBIDAS{"subidas", "the multipart uploads (motor/pendiente.cpp)", false};
// tovix-linux only: the plain-file side's marks.
inline constexpr ArchivoDeDatos MARCAS{"marcas.json", "tovix-linux's plain files (motor/lado_archivos.cpp)", false};
inline constexpr ArchivoDeDatos MARCAS_DIARIO{"marcas.diario", "their journal (motor/lado_archivos.cpp)", false};

inline constexpr std::array TODOS = {TOKEN,
                                     RAIZ_ID,
                                     ESTADO,
                                     ESTADO_DANADO,
                                     BORRADOR,
                                     SUBIDOS,
                                     SUBIDOS_DIARIO,
                                     CORREO_CUENTA,
                                     NO_SINCRONIZADOS,
                                     SOLO_AQUI,
                                     RETENIDOS,
                                     ACTIVIDAD,
                                     ACTIVIDAD_ANTERIOR,
                                     AVISO_EDITADO,
                                     PAUSA,
                                     LOG,
                                     LOG_ANTERIOR,
                                     ICONO,
                                     SUBIDAS,
                                     MARCAS,
                                     MARCAS_DIARIO};

}  // namespace guardados
}  // namespace tovix
