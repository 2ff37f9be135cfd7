#pragma once
// IFile over a CFile that the wrapper owns.
#include <memory>

#include "common/file/ifile.h"
#include "platform/mfcfile.h"

class CFileWrapper : public IFile
{
public:
    CFileWrapper();
    ~CFileWrapper() override;
    CFileWrapper(const CFileWrapper&) = delete;
    CFileWrapper& operator=(const CFileWrapper&) = delete;

    // The wrapped file, for opening it.
    CFile& File() { return *m_File; }
    bool IsOpen() const { return m_File->IsOpen(); }

    void Close() override;
    // A CFileException passes to the caller.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Returns count, or 0 when the write failed.
    std::uint32_t Write(const void* data, std::uint32_t count) override;
    std::int64_t GetPosition() override;
    // A failed seek returns the current position.
    std::int64_t Seek(std::int64_t offset, int origin) override;
    void SeekToBegin() override;
    std::int64_t SeekToEnd() override;
    std::int64_t GetLength() override;
    // Always true; a CFileException passes to the caller.
    bool SetLength(std::int32_t newLength) override;
    std::string GetFilePath() override;

private:
    std::unique_ptr<CFile> m_File;
};
