// A service program for the service tests: it serves the message pipe of its service name (its
// own file name without extension, blanks made "_") until it is ended. A request "command, data"
// (UTF-16) is answered as follows: "echo" -> "0,<data>", "fail" -> "5,1450", "silent" -> nothing
// (the connection stays open until the client goes), anything else -> "1".
#include <platform/files.h>
#include <platform/pipes.h>

#include <string>

namespace {

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string Narrow(const char16_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) out += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 1) return 2;
  // argv[0] is the image path as the service record holds it (a path of either form).
  std::string name = argv[0];
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c == ' ') c = '_';
  HANDLE pipe = CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    char16_t request[4096];
    DWORD read = 0;
    if (ReadFile(pipe, request, sizeof request, &read, nullptr)) {
      const std::string text = Narrow(request, read / 2);
      const size_t comma = text.find(", ");
      const std::string command = text.substr(0, comma);
      const std::string data = comma == std::string::npos ? "" : text.substr(comma + 2);
      std::string reply = "1";
      if (command == "echo") reply = "0," + data;
      if (command == "fail") reply = "5,1450";
      if (command == "silent") {
        // Holds the connection without a word until the client closes it.
        while (ReadFile(pipe, request, sizeof request, &read, nullptr)) {
        }
      } else {
        const std::u16string wide = Widen(reply);
        DWORD written = 0;
        WriteFile(pipe, wide.data(), static_cast<DWORD>(wide.size() * 2), &written, nullptr);
        FlushFileBuffers(pipe);
      }
    }
    DisconnectNamedPipe(pipe);
  }
}
