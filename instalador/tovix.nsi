; Per-user installer for Tovix: no administrator rights, installs into the
; user's local programs folder, English or Spanish after the system language.
; Defined by the build: VERSION, EXE (path of Tovix.exe), ICONO, SALIDA, and
; FIRMAR (the signing command) when the build signs.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
!ifdef FIRMAR
  ; The uninstaller is written at install time: sign it as it is made.
  !uninstfinalize '${FIRMAR} "%1"' = 0
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!define NOMBRE "Tovix"
!define EDITOR "Holvane"
!define CLAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovix"
!define ESPERA_CIERRE_DS 150 ; tenths of a second to wait for a running Tovix to quit

Name "${NOMBRE}"
OutFile "${SALIDA}"
InstallDir "$LOCALAPPDATA\Programs\Tovix"
InstallDirRegKey HKCU "${CLAVE_DESINSTALAR}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NOMBRE}"
VIAddVersionKey /LANG=0 "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=0 "FileDescription" "${NOMBRE} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${EDITOR}"

; Tovix's own line at the foot of every page, instead of the tool's.
BrandingText "Tovix ${VERSION} · ${EDITOR}"

; The pages speak as the program does: informal English, and informal
; Latin-American Spanish (tú) rather than the stock texts' formal voice.
!define MUI_ICON "${ICONO}"
!define MUI_UNICON "${ICONO}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "$(TextoSalir)"
!define MUI_UNABORTWARNING
!define MUI_UNABORTWARNING_TEXT "$(TextoSalirDesinstalar)"
!define MUI_WELCOMEPAGE_TITLE "$(TituloBienvenida)"
!define MUI_WELCOMEPAGE_TEXT "$(TextoBienvenida)"
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$(TituloListo)"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$(TextoListo)"
!define MUI_FINISHPAGE_TITLE "$(TituloFinal)"
!define MUI_FINISHPAGE_TEXT "$(TextoFinal)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tovix.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(TextoAbrirTovix)"
!define MUI_FINISHPAGE_BUTTON "$(BotonTerminar)"

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "$(TituloInstalando)"
!define MUI_PAGE_HEADER_SUBTEXT "$(TextoInstalando)"
!insertmacro MUI_PAGE_INSTFILES
; After an upgrade that started Tovix again, "Open Tovix" would only open
; its folder: the box goes.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinalMostrar
!insertmacro MUI_PAGE_FINISH
; Online-only files do not outlive the uninstall: the confirmation says so.
!define MUI_PAGE_HEADER_TEXT "$(TituloDesinstalar)"
!define MUI_PAGE_HEADER_SUBTEXT "$(SubtituloDesinstalar)"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(TextoDesinstalar)"
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "$(TituloDesinstalando)"
!define MUI_PAGE_HEADER_SUBTEXT "$(TextoDesinstalando)"
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$(TituloListo)"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$(TextoDesinstalado)"
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the fallback; the system's language picks Spanish.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Spanish"

; The stock buttons and prompts in the app's own voice (informal
; Latin-American Spanish), replacing the language files' wording.
LangString ^BackBtn ${LANG_ENGLISH} "< &Back"
LangString ^BackBtn ${LANG_SPANISH} "< &Atrás"
LangString ^NextBtn ${LANG_ENGLISH} "&Next >"
LangString ^NextBtn ${LANG_SPANISH} "&Siguiente >"
LangString ^CancelBtn ${LANG_ENGLISH} "Cancel"
LangString ^CancelBtn ${LANG_SPANISH} "Cancelar"
LangString ^InstallBtn ${LANG_ENGLISH} "&Install"
LangString ^InstallBtn ${LANG_SPANISH} "&Instalar"
LangString ^UninstallBtn ${LANG_ENGLISH} "&Uninstall"
LangString ^UninstallBtn ${LANG_SPANISH} "&Desinstalar"
LangString ^CloseBtn ${LANG_ENGLISH} "&Close"
LangString ^CloseBtn ${LANG_SPANISH} "&Cerrar"
LangString ^ShowDetailsBtn ${LANG_ENGLISH} "Show &details"
LangString ^ShowDetailsBtn ${LANG_SPANISH} "Ver &detalles"
LangString ^ClickNext ${LANG_ENGLISH} "Click Next to continue."
LangString ^ClickNext ${LANG_SPANISH} "Haz clic en Siguiente para seguir."
LangString ^ClickInstall ${LANG_ENGLISH} "Click Install to start."
LangString ^ClickInstall ${LANG_SPANISH} "Haz clic en Instalar para empezar."
LangString ^ClickUninstall ${LANG_ENGLISH} "Click Uninstall to start."
LangString ^ClickUninstall ${LANG_SPANISH} "Haz clic en Desinstalar para empezar."
LangString BotonTerminar ${LANG_ENGLISH} "&Finish"
LangString BotonTerminar ${LANG_SPANISH} "&Listo"

LangString TituloBienvenida ${LANG_ENGLISH} "Install Tovix"
LangString TituloBienvenida ${LANG_SPANISH} "Instala Tovix"
LangString TextoBienvenida ${LANG_ENGLISH} "Tovix puts your company's files right in File Explorer.$\r$\n$\r$\nIt installs just for you, without administrator rights. Click Next to start."
LangString TextoBienvenida ${LANG_SPANISH} "Tovix trae los archivos de tu empresa al Explorador de archivos.$\r$\n$\r$\nSe instala solo para ti, sin permisos de administrador. Haz clic en Siguiente para empezar."
LangString TituloInstalando ${LANG_ENGLISH} "Installing"
LangString TituloInstalando ${LANG_SPANISH} "Instalando"
LangString TextoInstalando ${LANG_ENGLISH} "Wait a moment while Tovix installs."
LangString TextoInstalando ${LANG_SPANISH} "Espera un momento mientras se instala Tovix."
LangString TituloListo ${LANG_ENGLISH} "Done"
LangString TituloListo ${LANG_SPANISH} "Listo"
LangString TextoListo ${LANG_ENGLISH} "Tovix is installed."
LangString TextoListo ${LANG_SPANISH} "Tovix quedó instalado."
LangString TituloFinal ${LANG_ENGLISH} "Tovix is ready"
LangString TituloFinal ${LANG_SPANISH} "Tovix está listo"
LangString TextoFinal ${LANG_ENGLISH} "Open Tovix and sign in with your work email to see your company's files in File Explorer."
LangString TextoFinal ${LANG_SPANISH} "Abre Tovix y entra con tu correo del trabajo para ver los archivos de tu empresa en el Explorador de archivos."
LangString TextoAbrirTovix ${LANG_ENGLISH} "Open Tovix"
LangString TextoAbrirTovix ${LANG_SPANISH} "Abrir Tovix"
LangString TextoSalir ${LANG_ENGLISH} "Do you want to stop installing Tovix?"
LangString TextoSalir ${LANG_SPANISH} "¿Quieres dejar de instalar Tovix?"
LangString TextoSalirDesinstalar ${LANG_ENGLISH} "Do you want to stop uninstalling Tovix?"
LangString TextoSalirDesinstalar ${LANG_SPANISH} "¿Quieres dejar de desinstalar Tovix?"
LangString TituloDesinstalar ${LANG_ENGLISH} "Uninstall Tovix"
LangString TituloDesinstalar ${LANG_SPANISH} "Desinstala Tovix"
LangString SubtituloDesinstalar ${LANG_ENGLISH} "Tovix will be removed from this PC."
LangString SubtituloDesinstalar ${LANG_SPANISH} "Vamos a quitar Tovix de este equipo."
LangString TextoDesinstalar ${LANG_ENGLISH} "Files in your Tovix folder that aren't on this PC (online-only files) can't be opened after Tovix is removed and may disappear from the folder; they stay safe in Tovix on the web. Files already on this PC stay in the folder. Click Uninstall to go on."
LangString TextoDesinstalar ${LANG_SPANISH} "Los archivos de tu carpeta de Tovix que no están en este equipo (los que están solo en línea) no se van a poder abrir después de quitar Tovix y pueden desaparecer de la carpeta; siguen a salvo en Tovix en la web. Los que ya están en este equipo se quedan en la carpeta. Haz clic en Desinstalar para seguir."
LangString TituloDesinstalando ${LANG_ENGLISH} "Uninstalling"
LangString TituloDesinstalando ${LANG_SPANISH} "Desinstalando"
LangString TextoDesinstalando ${LANG_ENGLISH} "Wait a moment while Tovix is removed."
LangString TextoDesinstalando ${LANG_SPANISH} "Espera un momento mientras quitamos Tovix."
LangString TextoDesinstalado ${LANG_ENGLISH} "Tovix was removed from this PC."
LangString TextoDesinstalado ${LANG_SPANISH} "Quitamos Tovix de este equipo."
LangString TextoCerrando ${LANG_ENGLISH} "Closing Tovix..."
LangString TextoCerrando ${LANG_SPANISH} "Cerrando Tovix..."
LangString TextoQuitandoRegistro ${LANG_ENGLISH} "Removing Tovix from Explorer..."
LangString TextoQuitandoRegistro ${LANG_SPANISH} "Quitando Tovix del Explorador..."
LangString TextoMasNueva ${LANG_ENGLISH} "A newer Tovix ($0) is already installed. To go back to this one ($1), uninstall Tovix first."
LangString TextoMasNueva ${LANG_SPANISH} "Ya está instalado un Tovix más nuevo ($0). Para volver a este ($1), desinstala Tovix primero."
LangString TextoSigueAbierto ${LANG_ENGLISH} "Tovix is still running. Quit it from its icon in the notification area and try again."
LangString TextoSigueAbierto ${LANG_SPANISH} "Tovix sigue abierto. Ciérralo desde su ícono en el área de notificación y vuelve a intentarlo."

; Asks a running Tovix of this user to quit (its tray or sign-in window
; ends the program when closed) and waits, bounded, for it to go.
; Leaves 1 on the stack when it is gone, 0 when it still runs; EstabaAbierto
; is 1 when it ran, so an upgrade starts it again.
Var EstabaAbierto
!macro FuncionCerrarTovix un
Function ${un}CerrarTovix
  DetailPrint "$(TextoCerrando)"
  StrCpy $EstabaAbierto 0
  FindWindow $0 "TovixBandeja"
  ${If} $0 <> 0
    StrCpy $EstabaAbierto 1
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  FindWindow $0 "TovixEntrar"
  ${If} $0 <> 0
    StrCpy $EstabaAbierto 1
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ; The single-instance mutex lives as long as the process.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\TovixEscritorio") p.r2'
    ${If} $2 P= 0
      Push 1
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $1 >= ${ESPERA_CIERRE_DS}
      Push 0
      Return
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro FuncionCerrarTovix ""
!insertmacro FuncionCerrarTovix "un."

Function FinalMostrar
  ${If} $EstabaAbierto = 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  ; A newer version stays: going back would run an older program over the
  ; newer one's session and state.
  ReadRegStr $0 HKCU "${CLAVE_DESINSTALAR}" "DisplayVersion"
  ${If} $0 != ""
    StrCpy $1 "${VERSION}"
    ${VersionCompare} $0 $1 $2
    ${If} $2 = 1
      MessageBox MB_ICONSTOP|MB_OK "$(TextoMasNueva)" /SD IDOK
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tovix" SecPrincipal
  SectionIn RO
  ; An older Tovix may be running from this folder: let it quit first.
  Call CerrarTovix
  Pop $0
  ${If} $0 = 0
    MessageBox MB_ICONSTOP|MB_OK "$(TextoSigueAbierto)" /SD IDOK
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "/oname=Tovix.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Tovix.lnk" "$INSTDIR\Tovix.exe" "" "$INSTDIR\Tovix.exe" 0

  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayName" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "Publisher" "${EDITOR}"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\Tovix.exe,0"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${CLAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${CLAVE_DESINSTALAR}" "EstimatedSize" "$0"

  ; An upgrade over a running Tovix starts the new one; its session, state
  ; and pending uploads are in the data folder, which the install leaves.
  ${If} $EstabaAbierto = 1
    Exec '"$INSTDIR\Tovix.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; 1. End a running Tovix of this user.
  Call un.CerrarTovix
  Pop $0
  ${If} $0 = 0
    MessageBox MB_ICONSTOP|MB_OK "$(TextoSigueAbierto)" /SD IDOK
    Abort
  ${EndIf}

  ; 2. Let the program remove what it registered with Windows and the files
  ;    that describe the session. It leaves the sync folder alone.
  DetailPrint "$(TextoQuitandoRegistro)"
  ExecWait '"$INSTDIR\Tovix.exe" --desinstalar'

  ; 3. The program files, the shortcut and the Apps entry.
  Delete "$INSTDIR\Tovix.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tovix.lnk"
  DeleteRegKey HKCU "${CLAVE_DESINSTALAR}"
SectionEnd
