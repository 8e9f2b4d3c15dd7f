/*
 * Chooses the recorder class by format number, AviRecorder for format 3 and AudioFileRecorder for
 * the rest, and deletes either through the virtual destructor, which for AVI stops the recording.
 */
#include "media/file/file_recorder.h"

#include "media/file/avi_recorder.h"
#include "media/file/file_recorder_impl.h"

namespace dederi {

FileRecorder* FileRecorder::Create(int32_t instanceId, int32_t fileFormat) {
  if (fileFormat < 1 || fileFormat > 9 || fileFormat == 5 || fileFormat == 6) return nullptr;
  if (fileFormat == static_cast<int32_t>(FileFormat::Avi)) return new AviRecorder(instanceId);
  return new AudioFileRecorder(instanceId, static_cast<FileFormat>(fileFormat));
}

void FileRecorder::Destroy(FileRecorder* recorder) {
  delete recorder;
}

}  // namespace dederi
