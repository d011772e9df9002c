#pragma once
// The plumbing every stand-in object shares: reference counting,
// QueryInterface over the interfaces it lists, IInspectable, and a count of
// the objects still alive per kind so that a reference the program never
// releases shows up at the end of its process.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <inspectable.h>
#include <winstring.h>

#include <atomic>
#include <string>
#include <string_view>

#include "interfaces.h"

namespace tovix::wrt {

enum class Tipo { InfoRaiz, Carpeta, Operacion, Bufer, Perfil, Cuantos };
const wchar_t* nombre_de(Tipo t);
// Objects of that kind created and not yet destroyed.
std::atomic<long>& vivos(Tipo t);

template <class I>
struct Iid;
template <>
struct Iid<FabricaActivacion> {
  static constexpr const IID& v = IID_FabricaActivacion;
};
template <>
struct Iid<InfoAsincrona> {
  static constexpr const IID& v = IID_InfoAsincrona;
};
template <>
struct Iid<OperacionCarpeta> {
  static constexpr const IID& v = IID_OperacionCarpeta;
};
template <>
struct Iid<EstaticosCarpeta> {
  static constexpr const IID& v = IID_EstaticosCarpeta;
};
template <>
struct Iid<ElementoAlmacen> {
  static constexpr const IID& v = IID_ElementoAlmacen;
};
template <>
struct Iid<CarpetaAlmacen> {
  static constexpr const IID& v = IID_CarpetaAlmacen;
};
template <>
struct Iid<Bufer> {
  static constexpr const IID& v = IID_Bufer;
};
template <>
struct Iid<AccesoBytes> {
  static constexpr const IID& v = IID_AccesoBytes;
};
template <>
struct Iid<EstaticosCripto> {
  static constexpr const IID& v = IID_EstaticosCripto;
};
template <>
struct Iid<InfoRaiz> {
  static constexpr const IID& v = IID_InfoRaiz;
};
template <>
struct Iid<EstaticosAdministrador> {
  static constexpr const IID& v = IID_EstaticosAdministrador;
};
template <>
struct Iid<EstaticosRed> {
  static constexpr const IID& v = IID_EstaticosRed;
};
template <>
struct Iid<PerfilConexion> {
  static constexpr const IID& v = IID_PerfilConexion;
};

// What every stand-in shares: finding one of the interfaces I... (the
// first one answers for IUnknown and IInspectable), the runtime class name
// and the trust level.
template <class... I>
class Implementa : public I... {
 public:
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* nombre) override {
    if (!nombre) return E_POINTER;
    return WindowsCreateString(clase_, static_cast<UINT32>(wcslen(clase_)), nombre);
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* nivel) override {
    if (!nivel) return E_POINTER;
    *nivel = BaseTrust;
    return S_OK;
  }

 protected:
  explicit Implementa(const wchar_t* clase) : clase_(clase) {}
  // The interface `iid` names on this object, or null (no reference taken).
  void* interfaz(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_Agil))
      return static_cast<Primera*>(this);
    void* salida = nullptr;
    ((IsEqualIID(iid, Iid<I>::v) && !salida ? (salida = static_cast<I*>(this), true) : false), ...);
    return salida;
  }

 private:
  template <class P, class...>
  struct PrimeraDe {
    using T = P;
  };
  using Primera = typename PrimeraDe<I...>::T;
  const wchar_t* clase_;
};

// An object implementing the interfaces I... `clase` is its runtime class name.
template <class... I>
class Objeto : public Implementa<I...> {
 public:
  Objeto(const wchar_t* clase, Tipo tipo) : Implementa<I...>(clase), tipo_(tipo) { ++vivos(tipo_); }
  virtual ~Objeto() { --vivos(tipo_); }
  Objeto(const Objeto&) = delete;
  Objeto& operator=(const Objeto&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** salida) override {
    if (!salida) return E_POINTER;
    *salida = this->interfaz(iid);
    if (!*salida) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++cuenta_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --cuenta_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* cuantos, IID** iids) override {
    if (!cuantos || !iids) return E_POINTER;
    constexpr ULONG n = sizeof...(I);
    *iids = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * n));
    if (!*iids) return E_OUTOFMEMORY;
    const IID lista[] = {Iid<I>::v...};
    for (ULONG i = 0; i < n; ++i) (*iids)[i] = lista[i];
    *cuantos = n;
    return S_OK;
  }

 private:
  std::atomic<ULONG> cuenta_{1};
  Tipo tipo_;
};

// A static object (an activation factory): never counted, never freed.
template <class... I>
class Estatico : public Implementa<I...> {
 public:
  explicit Estatico(const wchar_t* clase) : Implementa<I...>(clase) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** salida) override {
    if (!salida) return E_POINTER;
    *salida = this->interfaz(iid);
    return *salida ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* cuantos, IID** iids) override {
    if (!cuantos || !iids) return E_POINTER;
    *cuantos = 0;
    *iids = nullptr;
    return S_OK;
  }
};

// The text of an HSTRING (empty for null).
std::wstring texto(HSTRING h);
// Whether the HSTRING holds a NUL inside its length: a sign that the caller
// counted the terminator.
bool tiene_nulo(HSTRING h);
// A new HSTRING for the caller.
HRESULT cadena(std::wstring_view texto, HSTRING* salida);

}  // namespace tovix::wrt
