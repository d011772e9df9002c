#pragma once
// The stand-in runtime classes, each reached through its activation
// factory (a static object that also carries the class's statics).
#include "interfaces.h"

namespace tovix::wrt {

inline constexpr wchar_t CLASE_CARPETA[] = L"Windows.Storage.StorageFolder";
inline constexpr wchar_t CLASE_CRIPTO[] = L"Windows.Security.Cryptography.CryptographicBuffer";
inline constexpr wchar_t CLASE_INFO_RAIZ[] = L"Windows.Storage.Provider.StorageProviderSyncRootInfo";
inline constexpr wchar_t CLASE_ADMINISTRADOR[] = L"Windows.Storage.Provider.StorageProviderSyncRootManager";
inline constexpr wchar_t CLASE_RED[] = L"Windows.Networking.Connectivity.NetworkInformation";

FabricaActivacion* fabrica_carpeta();
FabricaActivacion* fabrica_cripto();
FabricaActivacion* fabrica_info_raiz();
FabricaActivacion* fabrica_administrador();
FabricaActivacion* fabrica_red();

}  // namespace tovix::wrt
