#include <windows.h>

#include "comun/idioma.h"
#include "comun/sistema_win.h"

namespace tovix {

// The user's default locale name ("es-ES").
Idioma idioma_del_usuario() {
  wchar_t nombre[LOCALE_NAME_MAX_LENGTH] = {};
  int n = GetUserDefaultLocaleName(nombre, LOCALE_NAME_MAX_LENGTH);
  if (n < 2) return Idioma::Ingles;
  return idioma_de_locale(de_wide(std::wstring_view(nombre, static_cast<std::size_t>(n - 1))));
}

}  // namespace tovix
