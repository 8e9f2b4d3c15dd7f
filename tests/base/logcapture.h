// Reads the lines that the process log keeps while no log file is open (tests never open it).
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

class LogCapture {
 public:
  LogCapture() : start_(LockedListGetCount(ZELLog()->pending.list)) {}
  // The texts written since the capture began, without their headers.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    LockedList* list = ZELLog()->pending.list;
    LockedListLock(list);
    for (LONG i = start_; i < LockedListGetCount(list); ++i) {
      std::string text = static_cast<const char*>(LockedListGetItem(list, i, FALSE));
      const size_t dash = text.find(" - ");
      if (dash != std::string::npos) text = text.substr(dash + 3);
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
      lines.push_back(text);
    }
    LockedListUnlock(list);
    return lines;
  }

 private:
  LONG start_;
};
