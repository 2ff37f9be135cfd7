#pragma once
// Transforms that rewrite a buffer in place, so that a resource entry is scrambled or
// unscrambled without a second copy of it.
#include <cstdint>

class IInPlaceBufferTransform
{
public:
    virtual ~IInPlaceBufferTransform() = default;
    virtual void Transform(std::uint8_t* buffer, std::uint32_t length) = 0;
};

// Rotates the buffer left by 3 bits as one bit string, then swaps every third byte of the
// first half with its mirror from the end.
class CEncryptTransform : public IInPlaceBufferTransform
{
public:
    void Transform(std::uint8_t* buffer, std::uint32_t length) override;
};

// Undoes CEncryptTransform exactly.
class CDecryptTransform : public IInPlaceBufferTransform
{
public:
    void Transform(std::uint8_t* buffer, std::uint32_t length) override;
};
