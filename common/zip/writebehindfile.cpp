/*
 * Implements minizip's 64-bit file callbacks on a raw descriptor, with a background thread
 * draining a ring of eight 256 KiB blocks. The packing thread copies each write into the block
 * being filled, and pushes that block when it is full or when a seek breaks the run of bytes. The
 * writer thread pwrites each block at its recorded offset and then pops it. The first error, or
 * ECANCELED from the destructor, is kept in m_Failure; once it is set, the writer skips the
 * remaining blocks and Append takes no more bytes. Close pushes the last partial block, closes the
 * ring, joins the thread and then closes the descriptor.
 */
#include "common/zip/writebehindfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace ZipArchive {
namespace {

// Small blocks stay in the CPU's cache between the copy into them and the write out of them.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;
constexpr std::size_t BLOCK_COUNT = 8;
// The writing thread is woken when this many blocks wait for it.
constexpr std::size_t WAKE_AT = BLOCK_COUNT / 2;
// How much is written between two starts of the file's write-back.
constexpr std::uint64_t WRITE_BACK_STEP = 8 * 1024 * 1024;

template <class Block> std::vector<Block> Blocks()
{
    std::vector<Block> blocks(BLOCK_COUNT);
    for (Block& block : blocks) {
        // Blocks are sized once here. Append fills a block only up to data.size(), so no
        // allocation happens while writing.
        block.data.resize(BLOCK_SIZE);
    }
    return blocks;
}

// Writes all of `size` bytes at `offset`: 0, or the errno of the failure.
int WriteAll(int fd, const char* bytes, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        // A write interrupted by a signal is retried with the same arguments.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero return for a nonzero size makes no progress, so it is reported as ENOSPC rather
        // than looping forever.
        if (written <= 0) {
            return written < 0 ? errno : ENOSPC;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

} // namespace

WriteBehindFile::WriteBehindFile() : m_Ring(Blocks<Block>(), WAKE_AT)
{
    m_Functions.zopen64_file = &WriteBehindFile::Open;
    m_Functions.zread_file = &WriteBehindFile::Read;
    m_Functions.zwrite_file = &WriteBehindFile::Write;
    m_Functions.ztell64_file = &WriteBehindFile::Tell;
    m_Functions.zseek64_file = &WriteBehindFile::Seek;
    m_Functions.zclose_file = &WriteBehindFile::Close;
    m_Functions.zerror_file = &WriteBehindFile::Error;
    // Every static callback casts `opaque` back to this object; Open also returns it as the
    // stream.
    m_Functions.opaque = this;
    // The thread waits in Next until the first push. Blocks are pushed only after Open has set
    // m_Fd, because Append refuses bytes until m_Open is set.
    m_Thread = std::thread([this] { WriteBlocks(); });
}

WriteBehindFile::~WriteBehindFile()
{
    // A failure stands for every block left, so they are dropped unwritten.
    int none = 0;
    // This succeeds only when no failure is recorded yet, and the writer then skips every block
    // still queued. After Close the thread has already ended, so StopThread does nothing.
    m_Failure.compare_exchange_strong(none, ECANCELED);
    StopThread();
    // The descriptor is still open here only when Close was never called.
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

void WriteBehindFile::StopThread()
{
    if (m_Thread.joinable()) {
        m_Ring.Close();
        m_Thread.join();
    }
}

void WriteBehindFile::WriteBlocks()
{
    std::uint64_t unstarted = 0;
    while (Block* block = m_Ring.Next()) {
        // After a failure, blocks are still popped without being written, so Free keeps returning
        // slots and the ring does not stall.
        if (m_Failure.load() == 0) {
            const int error = WriteAll(m_Fd, block->data.data(), block->used, block->offset);
            if (error != 0) {
                int none = 0;
                // The compare-exchange keeps only the first error; later errors never overwrite
                // it.
                m_Failure.compare_exchange_strong(none, error);
            }
            // This counts bytes since write-back was last started: 32 full 256 KiB blocks reach
            // the 8 MiB step.
            unstarted += block->used;
            if (unstarted >= WRITE_BACK_STEP) {
                unstarted = 0;
                // Advisory: a file system without it writes back later.
                ::sync_file_range(m_Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        }
        m_Ring.Pop();
    }
}

voidpf ZCALLBACK WriteBehindFile::Open(voidpf opaque, const void* name, int mode)
{
    auto& self = *static_cast<WriteBehindFile*>(opaque);
    // Only one open is allowed, and only in create mode. Read and open-existing modes are refused.
    if (self.m_Open || self.m_Fd >= 0 || !name || !(mode & ZLIB_FILEFUNC_MODE_CREATE) ||
        (mode & ZLIB_FILEFUNC_MODE_EXISTING)) {
        return nullptr;
    }
    // As fopen(name, "wb") creates it.
    self.m_Fd =
        ::open(static_cast<const char*>(name), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (self.m_Fd < 0) {
        return nullptr;
    }
    self.m_Open = true;
    return &self;
}

uLong ZCALLBACK WriteBehindFile::Read(voidpf, voidpf, void*, uLong)
{
    // Reading is not supported, so every read returns 0 bytes.
    return 0;
}

uLong ZCALLBACK WriteBehindFile::Write(voidpf opaque, voidpf, const void* buffer, uLong size)
{
    return static_cast<WriteBehindFile*>(opaque)->Append(static_cast<const char*>(buffer), size);
}

uLong WriteBehindFile::Append(const char* bytes, uLong size)
{
    if (!m_Open || m_Failure.load() != 0) {
        return 0;
    }
    for (uLong left = size; left > 0;) {
        // Example: a block at offset 0 holds 100 bytes, then a seek to 30 patches a header. Since
        // 0 + 100 != 30, that block is pushed and a new one starts at 30. The writer writes blocks
        // in order, so the patch lands after the bytes it replaces.
        if (m_Filling && (m_Filling->used == m_Filling->data.size() ||
                          m_Filling->offset + m_Filling->used != m_Position)) {
            PushBlock();
        }
        if (!m_Filling) {
            // Free waits while all eight blocks are queued. It returns nullptr only after the ring
            // is closed, and then the short count copied so far is returned.
            m_Filling = m_Ring.Free();
            if (!m_Filling) {
                return size - left;
            }
            m_Filling->used = 0;
            m_Filling->offset = m_Position;
        }
        const std::size_t part =
            std::min<std::size_t>(left, m_Filling->data.size() - m_Filling->used);
        std::memcpy(m_Filling->data.data() + m_Filling->used, bytes, part);
        m_Filling->used += part;
        bytes += part;
        left -= part;
        m_Position += part;
        // m_End is the furthest byte appended, which SEEK_END uses as the end of the file.
        m_End = std::max(m_End, m_Position);
    }
    return size;
}

void WriteBehindFile::PushBlock()
{
    if (m_Filling) {
        // Once pushed, the block belongs to the writer thread until it is popped, so the packing
        // thread lets go of its pointer.
        m_Filling = nullptr;
        m_Ring.Push();
    }
}

ZPOS64_T ZCALLBACK WriteBehindFile::Tell(voidpf opaque, voidpf)
{
    // Reports the logical position, including bytes still queued, not the position of the
    // descriptor.
    return static_cast<WriteBehindFile*>(opaque)->m_Position;
}

long ZCALLBACK WriteBehindFile::Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    auto& self = *static_cast<WriteBehindFile*>(opaque);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        self.m_Position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        self.m_Position += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        // Measured from the furthest byte appended, not from the size of the file on disk.
        self.m_Position = self.m_End + offset;
        return 0;
    default:
        return -1;
    }
}

int ZCALLBACK WriteBehindFile::Close(voidpf opaque, voidpf)
{
    auto& self = *static_cast<WriteBehindFile*>(opaque);
    if (!self.m_Open) {
        return -1;
    }
    // Cleared first, so later Append and Close calls fail.
    self.m_Open = false;
    // The last partial block must be pushed before the ring closes. Next still hands out blocks
    // pushed before the close, so it gets written.
    self.PushBlock();
    self.StopThread();
    // The exchange leaves m_Fd at -1, so the destructor does not close the descriptor a second
    // time.
    const int closed = ::close(std::exchange(self.m_Fd, -1));
    // Success needs both no recorded write failure and a clean close of the descriptor.
    return self.m_Failure.load() == 0 && closed == 0 ? 0 : -1;
}

int ZCALLBACK WriteBehindFile::Error(voidpf opaque, voidpf)
{
    // Returns -1 after any recorded write failure and 0 otherwise.
    return static_cast<WriteBehindFile*>(opaque)->m_Failure.load() != 0 ? -1 : 0;
}

} // namespace ZipArchive
