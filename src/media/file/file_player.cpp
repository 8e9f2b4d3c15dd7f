/*
 * Chooses the player class by format number, refusing unsupported numbers before the cast to
 * FileFormat; format 3 gets AviFilePlayer and the rest share FilePlayerImpl.
 */
#include "media/file/file_player.h"

#include "media/file/avi_file_player.h"
#include "media/file/file_player_impl.h"

namespace dederi {

FilePlayer* FilePlayer::Create(int32_t instanceId, int32_t fileFormat) {
  if (fileFormat < 1 || fileFormat > 9 || fileFormat == 5 || fileFormat == 6) return nullptr;
  if (fileFormat == static_cast<int32_t>(FileFormat::Avi)) return new AviFilePlayer(instanceId);
  return new FilePlayerImpl(instanceId, static_cast<FileFormat>(fileFormat));
}

void FilePlayer::Destroy(FilePlayer* player) {
  delete player;
}

}  // namespace dederi
