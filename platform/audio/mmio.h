#pragma once
// Writing RIFF files, shaped as the Windows mmio calls: chunks are created with their size
// fields and patched with the real sizes when ascended out of. Writing only.
#include <cstdint>

using FOURCC = std::uint32_t;
using HMMIO = struct mmio_file*;
using MMRESULT = unsigned int;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<unsigned char>(a)) | static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8 |
         static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16 | static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24;
}

inline constexpr unsigned int MMIO_WRITE = 0x1;
inline constexpr unsigned int MMIO_CREATE = 0x1000;
inline constexpr unsigned int MMIO_CREATERIFF = 0x20;
inline constexpr unsigned int MMIO_DIRTY = 0x10000000;

inline constexpr MMRESULT MMIOERR_CANNOTWRITE = 267;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = 269;
inline constexpr MMRESULT MMIOERR_CANNOTEXPAND = 271;

struct MMIOINFO {
  unsigned int dwFlags = 0;
  unsigned int wErrorRet = 0;
};

struct MMCKINFO {
  FOURCC ckid = 0;
  std::uint32_t cksize = 0;
  FOURCC fccType = 0;
  std::uint32_t dwDataOffset = 0;
  unsigned int dwFlags = 0;
};

// Creates (truncates) the file for writing: only MMIO_CREATE | MMIO_WRITE. Null on failure,
// with the error in `info` when given.
HMMIO mmioOpenW(const wchar_t* path, MMIOINFO* info, unsigned int flags);
// Writes the chunk's header at the current place (with `fccType` for MMIO_CREATERIFF) and
// marks the chunk for its size to be patched.
MMRESULT mmioCreateChunk(HMMIO file, MMCKINFO* chunk, unsigned int flags);
// The bytes written, or -1.
long mmioWrite(HMMIO file, const char* data, long count);
// Pads the chunk to an even size, patches its size field when it changed, and moves past it.
MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, unsigned int flags);
MMRESULT mmioClose(HMMIO file, unsigned int flags);
