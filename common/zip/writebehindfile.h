#pragma once
// File functions for minizip that hand each write to a thread of their own, which writes it at
// its offset with pwrite: the packing thread goes on while the kernel copies the bytes and
// finds pages for them. Writes are gathered into a few fixed buffers, so memory stays bounded.
// The position minizip tells and seeks is kept here; the writes land in their order, so a
// header patched after its entry overwrites the earlier bytes as it would in place. A failed
// write fails every later write (minizip gets a short count) and the close, so nothing counts
// as written that was not. The write-back of the file to disk is started every few MiB, so
// the sync that follows has little left to wait for.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <minizip/ioapi.h>

#include "common/zip/slotring.h"

namespace ZipArchive {

class WriteBehindFile
{
public:
    WriteBehindFile();
    // Drops what was not written yet and ends the thread; the file is closed.
    ~WriteBehindFile();
    WriteBehindFile(const WriteBehindFile&) = delete;
    WriteBehindFile& operator=(const WriteBehindFile&) = delete;

    // For zipOpen2_64: creating one file (a new, empty one) is all these functions do.
    zlib_filefunc64_def* Functions() { return &m_Functions; }

private:
    struct Block
    {
        std::vector<char> data;
        std::size_t used = 0;
        std::uint64_t offset = 0;
    };

    static voidpf ZCALLBACK Open(voidpf opaque, const void* name, int mode);
    static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
    static long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int ZCALLBACK Close(voidpf opaque, voidpf stream);
    static int ZCALLBACK Error(voidpf opaque, voidpf stream);

    uLong Append(const char* bytes, uLong size);
    // Hands the block being filled, if any, to the writing thread.
    void PushBlock();
    // Writes the blocks pushed, in order, until the ring is closed and empty.
    void WriteBlocks();
    void StopThread();

    zlib_filefunc64_def m_Functions{};
    SlotRing<Block> m_Ring;
    // Packing thread only.
    Block* m_Filling = nullptr;
    std::uint64_t m_Position = 0;
    std::uint64_t m_End = 0;
    bool m_Open = false;
    // Set before the first block is pushed, closed after the thread has ended.
    int m_Fd = -1;
    // The errno of the first failed write, set by the writing thread.
    std::atomic<int> m_Failure{0};
    std::thread m_Thread;
};

} // namespace ZipArchive
