// Reads the lines that the process log keeps while no log file is open (tests never open it).
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

class LogCapture {
 public:
  LogCapture() : start_(LogPendingNext(ZELLog())) {}
  // The texts written since the capture began, without their headers.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::string& text : LogPendingLines(ZELLog(), start_)) {
      const size_t dash = text.find(" - ");
      if (dash != std::string::npos) text = text.substr(dash + 3);
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
      lines.push_back(std::move(text));
    }
    return lines;
  }

 private:
  ULONGLONG start_;
};
