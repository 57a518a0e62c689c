// The chunk writer: frames every chunk (length, type, data, CRC-32) through
// the two output callbacks of a TPNGWriteState, and puts the codec's own
// "vxPg" chunk behind every IHDR.
#pragma once

#include <cstdint>

#include "png/PNGFormat.h"
#include "png/PNGSave.h"

constexpr uint32_t kChunkIHDR = PNGChunkType("IHDR");
constexpr uint32_t kChunkPLTE = PNGChunkType("PLTE");
constexpr uint32_t kChunkIDAT = PNGChunkType("IDAT");
constexpr uint32_t kChunkIEND = PNGChunkType("IEND");
constexpr uint32_t kChunkTRNS = PNGChunkType("tRNS");
constexpr uint32_t kChunkBKGD = PNGChunkType("bKGD");
constexpr uint32_t kChunkGAMA = PNGChunkType("gAMA");
constexpr uint32_t kChunkPHYS = PNGChunkType("pHYs");
constexpr uint32_t kChunkOFFS = PNGChunkType("oFFs");
constexpr uint32_t kChunkTEXT = PNGChunkType("tEXt");
constexpr uint32_t kChunkVXPG = PNGChunkType("vxPg");

// The identification text of the codec chunk (ASCII, at most 63 bytes).
extern const char kPNGCodecIdent[];
constexpr int32_t kPNGCodecChunkSize = 64;

void BeginChunk(TPNGWriteState& State, uint32_t Type, uint32_t Length);
void WriteChunkData(TPNGWriteState& State, const void* Data, int32_t Count);
void EndChunk(TPNGWriteState& State);
// The one call for every chunk; an IHDR is followed by the codec chunk.
void WriteChunk(TPNGWriteState& State, uint32_t Type, const void* Data, int32_t Length);
void WriteCodecChunk(TPNGWriteState& State);
