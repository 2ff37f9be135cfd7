/*
 * Forwards file operations to a CFile that it owns from construction on. Write and Seek catch
 * every exception and report failure through their result; the other members let the CFile's
 * exceptions pass to the caller.
 */
#include "common/file/filewrapper.h"

#include "common/logging/assertion.h"

CFileWrapper::CFileWrapper() : m_File(std::make_unique<CFile>()) {}

CFileWrapper::~CFileWrapper() = default;

void CFileWrapper::Close()
{
    m_File->Close();
    // Checks that the forwarded Close really left the file closed.
    HV_CHECK(IsOpen() == false);
}

std::uint32_t CFileWrapper::Read(void* buffer, std::uint32_t count)
{
    return m_File->Read(buffer, count);
}

std::uint32_t CFileWrapper::Write(const void* data, std::uint32_t count)
{
    try {
        m_File->Write(data, count);
        // All or nothing: either the full count or, after any exception, 0; a partial count is
        // never reported.
        return count;
    } catch (...) {
        return 0;
    }
}

std::int64_t CFileWrapper::GetPosition()
{
    return m_File->GetPosition();
}

std::int64_t CFileWrapper::Seek(std::int64_t offset, int origin)
{
    try {
        return m_File->Seek(offset, origin);
    } catch (...) {
        // A failed seek reports the position the file is still at, so the caller sees that it did
        // not move.
        return GetPosition();
    }
}

void CFileWrapper::SeekToBegin()
{
    m_File->SeekToBegin();
}

std::int64_t CFileWrapper::SeekToEnd()
{
    return m_File->SeekToEnd();
}

std::int64_t CFileWrapper::GetLength()
{
    return m_File->GetLength();
}

bool CFileWrapper::SetLength(std::int32_t newLength)
{
    m_File->SetLength(newLength);
    return true;
}

std::string CFileWrapper::GetFilePath()
{
    return m_File->GetFilePath();
}
