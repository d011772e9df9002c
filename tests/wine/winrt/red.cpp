// Windows.Networking.Connectivity.NetworkInformation: the internet profile
// and its connectivity level, as red.txt says (see registro.h).
#include <string>

#include "clases.h"
#include "objeto.h"
#include "registro.h"

namespace tovix::wrt {

namespace {

// Holds its own copy of the settings read when the profile was requested. A later change to
// red.txt shows up only in a profile obtained after it.
class Perfil final : public Objeto<PerfilConexion> {
 public:
  explicit Perfil(Red red) : Objeto(L"Windows.Networking.Connectivity.ConnectionProfile", Tipo::Perfil), red_(red) {}

  HRESULT STDMETHODCALLTYPE get_ProfileName(HSTRING* nombre) override {
    if (!nombre) return E_POINTER;
    return cadena(L"tovix-prueba", nombre);
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnectivityLevel(INT32* nivel) override {
    if (!nivel) return E_POINTER;
    // This failure needs a profile to exist first: with "falla nivel" in red.txt the factory still
    // hands one out, and the error appears only here. The out value is left untouched.
    if (red_.falla_nivel) {
      anotar(L"GetNetworkConnectivityLevel -> falla");
      return E_FAIL;
    }
    *nivel = red_.nivel;
    anotar(L"GetNetworkConnectivityLevel -> " + std::to_wstring(red_.nivel));
    return S_OK;
  }
  // This and the other unimplemented methods leave no line in llamadas.txt, so a scenario cannot
  // tell from the log that they were called.
  HRESULT STDMETHODCALLTYPE GetNetworkNames(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionCost(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDataPlanStatus(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NetworkAdapter(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLocalUsage(INT64, INT64, IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLocalUsagePerRoamingStates(INT64, INT64, INT32, IInspectable**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NetworkSecuritySettings(IInspectable**) override { return E_NOTIMPL; }

 private:
  Red red_;
};

// Decides between three outcomes, in this order: an error, success with a null profile, or a
// Perfil carrying the settings. The level itself is not looked at here.
class FabricaRed final : public Estatico<FabricaActivacion, EstaticosRed> {
 public:
  FabricaRed() : Estatico(CLASE_RED) {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionProfiles(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInternetConnectionProfile(PerfilConexion** perfil) override {
    if (!perfil) return E_POINTER;
    *perfil = nullptr;
    // Read anew on every call, so a scenario can rewrite red.txt while the program runs and change
    // the next answer.
    const Red red = leer_red();
    if (red.falla_perfil) {
      anotar(L"GetInternetConnectionProfile -> falla");
      return E_FAIL;
    }
    // Without internet the system answers no profile at all (null).
    if (!red.con_perfil) {
      // Still S_OK: callers have to test the pointer as well as the HRESULT.
      anotar(L"GetInternetConnectionProfile -> ninguno");
      return S_OK;
    }
    anotar(L"GetInternetConnectionProfile -> perfil");
    *perfil = new Perfil(red);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLanIdentifiers(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHostNames(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProxyConfigurationAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSortedEndpointPairs(IInspectable*, INT32, IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NetworkStatusChanged(IInspectable*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NetworkStatusChanged(INT64) override { return E_NOTIMPL; }
};

}  // namespace

// The same factory is returned each time. It keeps no network state of its own, so sharing it does
// not carry one answer over to the next.
FabricaActivacion* fabrica_red() {
  static FabricaRed fabrica;
  return &fabrica;
}

}  // namespace tovix::wrt
