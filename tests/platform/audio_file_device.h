// A file device for one test: a private folder with IN.wav and OUT.wav, ZELCC_AUDIO pointing at
// them (with options) while the object lives.
#pragma once

#include <platform/audio.h>
#include <stdlib.h>

#include <string>

#include "platform/wav_file.h"

namespace wavtest {

struct FileDevice {
  std::string dir, in, out;
  explicit FileDevice(const Wav& input, const std::string& options = "") {
    char tmpl[] = "/tmp/zelcc-audio-XXXXXX";
    dir = mkdtemp(tmpl);
    in = dir + "/in.wav";
    out = dir + "/out.wav";
    WriteWav(in, input);
    setenv("ZELCC_AUDIO", ("file:" + in + "," + out + options).c_str(), 1);
    ZelccAudioReset();
  }
  ~FileDevice() {
    unsetenv("ZELCC_AUDIO");
    ZelccAudioReset();
    std::system(("rm -rf " + dir).c_str());
  }
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;
};

}  // namespace wavtest
