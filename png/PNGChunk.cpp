/*
 * Writes PNG chunks front to back. The final length must be known at BeginChunk, as it goes out
 * before the data. State.Crc then runs through any WriteChunkData calls to EndChunk, so one State
 * carries one open chunk at a time.
 */
#include "png/PNGChunk.h"

#include <cstring>

#include <zlib.h>

const char kPNGCodecIdent[] = "CVN-PNG codec (C) 2026 Corvane";
static_assert(sizeof(kPNGCodecIdent) <= kPNGCodecChunkSize, "the identification text must leave a zero byte");

void BeginChunk(TPNGWriteState& State, uint32_t Type, uint32_t Length)
{
    State.WriteUInt32(State.UserData, Length);
    State.WriteUInt32(State.UserData, Type);
    State.ChunkType[0] = static_cast<uint8_t>(Type >> 24);
    State.ChunkType[1] = static_cast<uint8_t>(Type >> 16);
    State.ChunkType[2] = static_cast<uint8_t>(Type >> 8);
    State.ChunkType[3] = static_cast<uint8_t>(Type);
    // The checksum of a PNG chunk covers type and data but not the length, so it starts from these
    // four bytes.
    State.Crc = static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), State.ChunkType, 4));
}

void WriteChunkData(TPNGWriteState& State, const void* Data, int32_t Count)
{
    // zlib's crc32 returns its start value for a null buffer, which would lose the type's checksum
    // in an empty chunk.
    if (Count <= 0) return;
    State.Crc = static_cast<uint32_t>(crc32(State.Crc, static_cast<const Bytef*>(Data), static_cast<uInt>(Count)));
    State.WriteBytes(State.UserData, Data, Count);
}

void EndChunk(TPNGWriteState& State) { State.WriteUInt32(State.UserData, State.Crc); }

void WriteChunk(TPNGWriteState& State, uint32_t Type, const void* Data, int32_t Length)
{
    BeginChunk(State, Type, static_cast<uint32_t>(Length < 0 ? 0 : Length));
    WriteChunkData(State, Data, Length);
    EndChunk(State);
    // The nested WriteChunk call goes no deeper, as its type is not IHDR.
    if (Type == kChunkIHDR && !State.OmitCodecChunk) WriteCodecChunk(State);
}

void WriteCodecChunk(TPNGWriteState& State)
{
    uint8_t buffer[kPNGCodecChunkSize] = {};
    std::memcpy(buffer, kPNGCodecIdent, std::strlen(kPNGCodecIdent));
    WriteChunk(State, kChunkVXPG, buffer, kPNGCodecChunkSize);
}
