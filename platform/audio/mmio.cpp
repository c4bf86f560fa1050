/*
 * Implements the writing side of the mmio calls over a stdio stream held in a heap mmio_file that
 * the handle points to. Open creates the file; mmioCreateChunk writes an id and a size placeholder
 * and records where the data starts; mmioWrite appends; mmioAscend pads and patches the size.
 * Nested chunks must be ascended innermost first, because each ascend measures from its own data
 * offset to the current end. mmioClose frees the handle.
 */
#include "platform/audio/mmio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/win/core/codepage.h"

struct mmio_file {
  std::FILE* stream = nullptr;
};

namespace {

// Little-endian regardless of host byte order: 0x12345678 is written as the bytes 78 56 34 12.
bool write_u32(std::FILE* stream, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return std::fwrite(bytes, 1, 4, stream) == 4;
}

}  // namespace

HMMIO mmioOpenW(const wchar_t* path, MMIOINFO* info, unsigned int flags) {
  const auto fail = [info](unsigned int error) -> HMMIO {
    if (info != nullptr) info->wErrorRet = error;
    return nullptr;
  };
  // Any other flag combination, such as read access, fails as if the file could not be written.
  if (path == nullptr || flags != (MMIO_CREATE | MMIO_WRITE)) return fail(MMIOERR_CANNOTWRITE);
  const std::optional<std::string> name = win::wide_to_multibyte(win::code_page::utf8, path);
  if (!name) return fail(MMIOERR_CANNOTWRITE);
  // A recording is this user's alone.
  const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // On success fdopen takes over the descriptor; on failure it is closed here so it does not leak.
  std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) ::close(fd);
    return fail(MMIOERR_CANNOTWRITE);
  }
  return new mmio_file{stream};
}

MMRESULT mmioCreateChunk(HMMIO file, MMCKINFO* chunk, unsigned int flags) {
  if (file == nullptr || chunk == nullptr) return MMIOERR_CANNOTWRITE;
  const bool riff = (flags & MMIO_CREATERIFF) != 0;
  if (riff) chunk->ckid = mmioFOURCC('R', 'I', 'F', 'F');
  if (!write_u32(file->stream, chunk->ckid) || !write_u32(file->stream, chunk->cksize)) return MMIOERR_CANNOTWRITE;
  // For a RIFF chunk the offset points at fccType, so the form type counts toward the size that
  // ascend computes.
  const long data_offset = std::ftell(file->stream);
  if (data_offset < 0) return MMIOERR_CANNOTSEEK;
  chunk->dwDataOffset = static_cast<std::uint32_t>(data_offset);
  if (riff && !write_u32(file->stream, chunk->fccType)) return MMIOERR_CANNOTWRITE;
  chunk->dwFlags = MMIO_DIRTY;
  return 0;
}

long mmioWrite(HMMIO file, const char* data, long count) {
  if (file == nullptr || data == nullptr || count < 0) return -1;
  return static_cast<long>(std::fwrite(data, 1, static_cast<std::size_t>(count), file->stream));
}

MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, unsigned int) {
  if (file == nullptr || chunk == nullptr) return MMIOERR_CANNOTWRITE;
  long end = std::ftell(file->stream);
  if (end < 0) return MMIOERR_CANNOTSEEK;
  // Example: data starting at 12 and ending at 49 gives size 37. One pad byte is written and end
  // becomes 50, while the size field keeps 37, which excludes the pad.
  std::uint32_t size = static_cast<std::uint32_t>(end) - chunk->dwDataOffset;
  if (size % 2 != 0) {
    if (std::fputc(0, file->stream) == EOF) return MMIOERR_CANNOTWRITE;
    ++end;
  }
  // The size field sits 4 bytes before the data offset. It is rewritten only when the chunk is
  // marked dirty and the size differs. The position then returns to the end so later writes follow
  // the chunk.
  if ((chunk->dwFlags & MMIO_DIRTY) != 0 && size != chunk->cksize) {
    if (std::fseek(file->stream, static_cast<long>(chunk->dwDataOffset) - 4, SEEK_SET) != 0) return MMIOERR_CANNOTSEEK;
    if (!write_u32(file->stream, size)) return MMIOERR_CANNOTWRITE;
    if (std::fseek(file->stream, end, SEEK_SET) != 0) return MMIOERR_CANNOTSEEK;
    chunk->cksize = size;
  }
  chunk->dwFlags = 0;
  return std::fflush(file->stream) == 0 ? 0 : MMIOERR_CANNOTWRITE;
}

// The handle is freed even when fclose fails, so it must not be used again in either case.
MMRESULT mmioClose(HMMIO file, unsigned int) {
  if (file == nullptr) return MMIOERR_CANNOTWRITE;
  const int closed = std::fclose(file->stream);
  delete file;
  return closed == 0 ? 0 : MMIOERR_CANNOTWRITE;
}
