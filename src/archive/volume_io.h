// The packed-data counters that moving to the next volume hands over. The
// compressed-data I/O embeds them and passes them to ArchiveReader::NextVolume
// when the item it reads goes on in the next volume.
#pragma once
#include "platform/types.h"

struct VolumeIO {
  i64 packedLeft;              // packed bytes of the current part not read yet
  i64 packedReadInPart;        // packed bytes read from the current part
  i64 volumeLength;            // length of the current volume file
  u32 partCrc;                 // CRC-32 register over the part's packed bytes, not complemented
  bool continuesInNextVolume;  // the part read now goes on in the next volume
};
