// Windows.Storage.StorageFolder: GetFolderFromPathAsync, answered on a
// thread of its own as the system does. The operation stays "started" at
// least until its status was asked once (or for a short bounded while), so
// a caller that takes the result without waiting for it always fails.
#include <mutex>
#include <string>

#include "clases.h"
#include "objeto.h"
#include "registro.h"

namespace tovix::wrt {

namespace {

constexpr HRESULT LLAMADA_ILEGAL = static_cast<HRESULT>(0x8000000E);   // E_ILLEGAL_METHOD_CALL
constexpr HRESULT CAMBIO_ILEGAL = static_cast<HRESULT>(0x8000000D);    // E_ILLEGAL_STATE_CHANGE
constexpr HRESULT DELEGADO_ILEGAL = static_cast<HRESULT>(0x80000018);  // E_ILLEGAL_DELEGATE_ASSIGNMENT

class Carpeta final : public Objeto<CarpetaAlmacen, ElementoAlmacen> {
 public:
  explicit Carpeta(std::wstring ruta) : Objeto(CLASE_CARPETA, Tipo::Carpeta), ruta_(std::move(ruta)) {}

  HRESULT STDMETHODCALLTYPE CreateFileAsyncOverloadDefaultOptions() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateFileAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateFolderAsyncOverloadDefaultOptions() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateFolderAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFolderAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFilesAsyncOverloadDefaultOptionsStartAndCount() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFoldersAsyncOverloadDefaultOptionsStartAndCount() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemsAsyncOverloadDefaultStartAndCount() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBasicPropertiesAsync() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Name(HSTRING* nombre) override {
    if (!nombre) return E_POINTER;
    const auto barra = ruta_.find_last_of(L'\\');
    return cadena(barra == std::wstring::npos ? ruta_ : ruta_.substr(barra + 1), nombre);
  }
  HRESULT STDMETHODCALLTYPE get_Path(HSTRING* ruta) override {
    if (!ruta) return E_POINTER;
    return cadena(ruta_, ruta);
  }
  HRESULT STDMETHODCALLTYPE get_Attributes(UINT32* atributos) override {
    if (!atributos) return E_POINTER;
    *atributos = 0x10;  // FileAttributes.Directory
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DateCreated(INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsOfType(INT32 tipo, boolean* es) override {
    if (!es) return E_POINTER;
    *es = tipo == 2;  // StorageItemTypes.Folder
    return S_OK;
  }

 private:
  std::wstring ruta_;
};

// Why a path cannot be a folder for GetFolderFromPathAsync, or S_OK.
HRESULT comprobar_ruta(const std::wstring& ruta) {
  // The system wants a full path with backslashes.
  if (ruta.empty() || ruta.find(L'/') != std::wstring::npos) return E_INVALIDARG;
  const bool con_unidad = ruta.size() >= 3 && ruta[1] == L':' && ruta[2] == L'\\';
  const bool de_red = ruta.starts_with(L"\\\\");
  if (!con_unidad && !de_red) return E_INVALIDARG;
  const DWORD atributos = GetFileAttributesW(ruta.c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
  if (!(atributos & FILE_ATTRIBUTE_DIRECTORY)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
  return S_OK;
}

class Operacion final : public Objeto<OperacionCarpeta, InfoAsincrona> {
 public:
  explicit Operacion(std::wstring ruta)
      : Objeto(CLASE_CARPETA, Tipo::Operacion),
        ruta_(std::move(ruta)),
        visto_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Operacion() override {
    if (resultado_) resultado_->Release();
    if (manejador_) manejador_->Release();
    if (visto_) CloseHandle(visto_);
  }

  // Starts the work on its own thread, which holds a reference until done.
  HRESULT empezar() {
    AddRef();
    HANDLE hilo = CreateThread(nullptr, 0, &Operacion::trabajar, this, 0, nullptr);
    if (!hilo) {
      Release();
      return HRESULT_FROM_WIN32(GetLastError());
    }
    CloseHandle(hilo);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_Completed(ManejadorCompletada* manejador) override {
    if (!manejador) return E_POINTER;
    {
      std::lock_guard l(m_);
      if (cerrada_) return LLAMADA_ILEGAL;
      if (manejador_) return DELEGADO_ILEGAL;
      manejador->AddRef();
      manejador_ = manejador;
      if (estado_ == Empezada) return S_OK;
    }
    avisar();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(ManejadorCompletada** manejador) override {
    if (!manejador) return E_POINTER;
    std::lock_guard l(m_);
    *manejador = manejador_;
    if (manejador_) manejador_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResults(IInspectable** carpeta) override {
    if (!carpeta) return E_POINTER;
    *carpeta = nullptr;
    std::lock_guard l(m_);
    if (cerrada_) return LLAMADA_ILEGAL;
    if (estado_ == Empezada) {
      anotar(L"GetResults antes de que la operación termine");
      return LLAMADA_ILEGAL;
    }
    if (estado_ == ConError) return error_;
    if (estado_ == Cancelada) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    resultado_->AddRef();
    *carpeta = resultado_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    if (!id) return E_POINTER;
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(INT32* estado) override {
    if (!estado) return E_POINTER;
    std::lock_guard l(m_);
    if (cerrada_) return LLAMADA_ILEGAL;
    *estado = estado_;
    SetEvent(visto_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* codigo) override {
    if (!codigo) return E_POINTER;
    std::lock_guard l(m_);
    if (cerrada_) return LLAMADA_ILEGAL;
    *codigo = estado_ == ConError ? error_ : S_OK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    std::lock_guard l(m_);
    if (cerrada_) return LLAMADA_ILEGAL;
    cancelar_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    std::lock_guard l(m_);
    if (estado_ == Empezada) return CAMBIO_ILEGAL;
    cerrada_ = true;
    return S_OK;
  }

 private:
  static DWORD WINAPI trabajar(void* yo) {
    auto* op = static_cast<Operacion*>(yo);
    WaitForSingleObject(op->visto_, 250);
    const HRESULT hr = comprobar_ruta(op->ruta_);
    anotar(L"GetFolderFromPathAsync " + op->ruta_ + L" -> " + (SUCCEEDED(hr) ? L"carpeta" : hex_hr(hr)));
    {
      std::lock_guard l(op->m_);
      if (op->cancelar_) {
        op->estado_ = Cancelada;
      } else if (FAILED(hr)) {
        op->estado_ = ConError;
        op->error_ = hr;
      } else {
        op->resultado_ = new Carpeta(op->ruta_);
        op->estado_ = Completada;
      }
    }
    op->avisar();
    op->Release();
    return 0;
  }

  // Calls the completion handler once, outside the lock.
  void avisar() {
    ManejadorCompletada* manejador = nullptr;
    INT32 estado = Empezada;
    {
      std::lock_guard l(m_);
      if (!manejador_ || avisado_ || estado_ == Empezada) return;
      avisado_ = true;
      manejador = manejador_;
      manejador->AddRef();
      estado = estado_;
    }
    manejador->Invoke(static_cast<OperacionCarpeta*>(this), estado);
    manejador->Release();
  }

  std::mutex m_;
  std::wstring ruta_;
  HANDLE visto_;
  INT32 estado_ = Empezada;
  HRESULT error_ = S_OK;
  bool cancelar_ = false, cerrada_ = false, avisado_ = false;
  CarpetaAlmacen* resultado_ = nullptr;
  ManejadorCompletada* manejador_ = nullptr;
};

class FabricaCarpeta final : public Estatico<FabricaActivacion, EstaticosCarpeta> {
 public:
  FabricaCarpeta() : Estatico(CLASE_CARPETA) {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFolderFromPathAsync(HSTRING ruta, OperacionCarpeta** operacion) override {
    if (!operacion) return E_POINTER;
    *operacion = nullptr;
    if (tiene_nulo(ruta)) {
      anotar(L"GetFolderFromPathAsync: la ruta lleva un NUL dentro");
      return E_INVALIDARG;
    }
    auto* op = new Operacion(texto(ruta));
    if (HRESULT hr = op->empezar(); FAILED(hr)) {
      op->Release();
      return hr;
    }
    *operacion = op;
    return S_OK;
  }
};

}  // namespace

FabricaActivacion* fabrica_carpeta() {
  static FabricaCarpeta fabrica;
  return &fabrica;
}

}  // namespace tovix::wrt
