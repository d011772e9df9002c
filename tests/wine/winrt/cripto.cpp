// Windows.Security.Cryptography.CryptographicBuffer: ConvertStringToBinary
// only, into a buffer whose bytes the sync-root registration can read.
#include <string>

#include "clases.h"
#include "objeto.h"
#include "registro.h"

namespace tovix::wrt {

namespace {

// Answers for both Bufer and AccesoBytes, so whoever holds the IBuffer can reach the raw bytes
// through QueryInterface. The capacity is fixed at construction and largo_ never goes above it.
class BuferBytes final : public Objeto<Bufer, AccesoBytes> {
 public:
  explicit BuferBytes(std::string bytes)
      : Objeto(L"Windows.Storage.Streams.Buffer", Tipo::Bufer), bytes_(std::move(bytes)), largo_(bytes_.size()) {}

  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* capacidad) override {
    if (!capacidad) return E_POINTER;
    *capacidad = static_cast<UINT32>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(UINT32* largo) override {
    if (!largo) return E_POINTER;
    *largo = static_cast<UINT32>(largo_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Length(UINT32 largo) override {
    // The length may shrink and grow back, but not past the stored bytes: with 5 of them, 3 is
    // accepted and 6 refused. The bytes themselves stay as they were.
    if (largo > bytes_.size()) return E_INVALIDARG;
    largo_ = largo;
    return S_OK;
  }
  // Hands out a pointer into bytes_, not a copy, so the caller must keep a reference to this
  // object for as long as it reads.
  HRESULT STDMETHODCALLTYPE Buffer(BYTE** bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = reinterpret_cast<BYTE*>(bytes_.data());
    return S_OK;
  }

 private:
  // Must stay declared before largo_: members are initialised in declaration order, and largo_
  // takes its value from this one after the move.
  std::string bytes_;
  std::size_t largo_;
};

// One object is both the activation factory and the statics. The refused methods are still
// overridden because each holds a slot of the interface.
class FabricaCripto final : public Estatico<FabricaActivacion, EstaticosCripto> {
 public:
  FabricaCripto() : Estatico(CLASE_CRIPTO) {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(Bufer*, Bufer*, boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32, Bufer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32, BYTE*, Bufer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyToByteArray(Bufer*, UINT32*, BYTE**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING, Bufer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EncodeToHexString(Bufer*, HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DecodeFromBase64String(HSTRING, Bufer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EncodeToBase64String(Bufer*, HSTRING*) override { return E_NOTIMPL; }
  // A null HSTRING gives an empty buffer, not a null one. An unknown encoding fails with *bufer
  // already cleared.
  HRESULT STDMETHODCALLTYPE ConvertStringToBinary(HSTRING texto_h, INT32 codificacion, Bufer** bufer) override {
    if (!bufer) return E_POINTER;
    *bufer = nullptr;
    const std::wstring t = texto(texto_h);
    std::string bytes;
    switch (codificacion) {
      case Utf8:
        bytes = utf8(t);
        break;
      case Utf16LE:
      case Utf16BE:
        for (wchar_t c : t) {
          // U+20AC splits into bajo 0xAC and alto 0x20, stored as AC 20 for Utf16LE and 20 AC for
          // Utf16BE.
          const char bajo = static_cast<char>(c & 0xFF), alto = static_cast<char>((c >> 8) & 0xFF);
          bytes += codificacion == Utf16LE ? bajo : alto;
          bytes += codificacion == Utf16LE ? alto : bajo;
        }
        break;
      default:
        return E_INVALIDARG;
    }
    *bufer = new BuferBytes(std::move(bytes));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertBinaryToString(INT32, Bufer*, HSTRING*) override { return E_NOTIMPL; }
};

}  // namespace

FabricaActivacion* fabrica_cripto() {
  static FabricaCripto fabrica;
  return &fabrica;
}

}  // namespace tovix::wrt
