// Codec descriptions the RTP/RTCP module registers payloads from. The audio coding module and
// the video coding module fill them; both records live in media/system, below all three.
#pragma once

#include "media/system/codec_inst.h"
#include "media/system/video_codec.h"
