// Codec descriptions the RTP/RTCP module registers payloads from. The audio one belongs to
// the audio coding module, the video one to the video coding module.
#pragma once

#include "media/coding/codec_inst.h"
#include "media/video/video_codec.h"
