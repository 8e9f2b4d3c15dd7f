// FindMimeFromData: data signatures, then the URL's extension, then the proposed type.
#include <platform/urlmon.h>
#include <platform/textkit.h>

#include <cstring>
#include <string>

namespace {

struct Extension {
  const char* extension;
  const char* type;
};

const Extension kExtensions[] = {
    {"htm", "text/html"},         {"html", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},
    {"json", "application/json"}, {"xml", "text/xml"},
    {"txt", "text/plain"},        {"png", "image/png"},
    {"gif", "image/gif"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},      {"svg", "image/svg+xml"},
    {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},
    {"avi", "video/avi"},         {"mp4", "video/mp4"},
    {"pdf", "application/pdf"},   {"zip", "application/x-zip-compressed"},
};

bool StartsWith(const BYTE* data, DWORD size, const char* signature, DWORD at = 0) {
  const size_t n = std::strlen(signature);
  return size >= at + n && std::memcmp(data + at, signature, n) == 0;
}

const char* TypeOfData(const BYTE* data, DWORD size) {
  if (StartsWith(data, size, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(data, size, "GIF87a") || StartsWith(data, size, "GIF89a")) return "image/gif";
  if (StartsWith(data, size, "\xFF\xD8\xFF")) return "image/jpeg";
  if (StartsWith(data, size, "BM") && size >= 14) return "image/bmp";
  if (StartsWith(data, size, "%PDF-")) return "application/pdf";
  if (StartsWith(data, size, "PK\x03\x04")) return "application/x-zip-compressed";
  if (StartsWith(data, size, "\x1F\x8B")) return "application/x-gzip-compressed";
  if (StartsWith(data, size, "RIFF") && StartsWith(data, size, "WAVE", 8)) return "audio/wav";
  if (StartsWith(data, size, "RIFF") && StartsWith(data, size, "AVI ", 8)) return "video/avi";
  DWORD i = 0;
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  const BYTE* text = data + i;
  const DWORD rest = size - i;
  for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<title"})
    if (platform::StartsWithNoCase(std::string_view(reinterpret_cast<const char*>(text), rest), tag)) return "text/html";
  if (StartsWith(text, rest, "<?xml")) return "text/xml";
  return nullptr;
}

bool LooksBinary(const BYTE* data, DWORD size) {
  for (DWORD i = 0; i < size; ++i) {
    const BYTE c = data[i];
    if (c < 0x09 || (c > 0x0D && c < 0x20 && c != 0x1B)) return true;
  }
  return false;
}

// The extension of the URL's last path component, in lower case, without query or fragment.
std::string ExtensionOf(LPCWSTR url) {
  std::string text;
  for (const WCHAR* p = url; *p && *p != u'?' && *p != u'#'; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '_';
  const size_t slash = text.find_last_of("\\/");
  const size_t dot = text.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = text.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return extension;
}

HRESULT Answer(const std::u16string& type, LPWSTR* out) {
  auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((type.size() + 1) * sizeof(WCHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, type.c_str(), (type.size() + 1) * sizeof(WCHAR));
  *out = text;
  return S_OK;
}

std::u16string Wide(const char* text) {
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

HRESULT FindMimeFromData(LPBC, LPCWSTR url, LPVOID buffer, DWORD size, LPCWSTR proposedMime, DWORD, LPWSTR* mimeOut,
                         DWORD) {
  if (!mimeOut) return E_INVALIDARG;
  *mimeOut = nullptr;
  const auto* data = static_cast<const BYTE*>(buffer);
  const bool hasData = data && size;
  if (!hasData && !(url && *url)) return E_INVALIDARG;
  if (hasData)
    if (const char* type = TypeOfData(data, size)) return Answer(Wide(type), mimeOut);
  if (url && *url) {
    const std::string extension = ExtensionOf(url);
    for (const Extension& e : kExtensions)
      if (extension == e.extension) return Answer(Wide(e.type), mimeOut);
  }
  if (proposedMime && *proposedMime) return Answer(proposedMime, mimeOut);
  if (!hasData) return E_FAIL;
  return Answer(Wide(LooksBinary(data, size) ? "application/octet-stream" : "text/plain"), mimeOut);
}
