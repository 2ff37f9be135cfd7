// The lock and kind words learnt from the C library's behaviour are the ones its public header
// places, the lock word follows the library's own locking of a shared mutex, and the kinds an
// honest peer leaves are told from other types.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/shared_mutex_probe.h"

namespace {

using hv::platform::IsPlainSharedKind;

std::int32_t WordAt(const pthread_mutex_t& mutex, std::size_t offset)
{
    std::int32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&mutex) + offset, sizeof word);
    return word;
}

TEST(SharedMutexProbe, FindsTheWordsThatTheLibraryUses)
{
    const auto& shape = hv::platform::ProbedSharedMutexShape();
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->lockWord, offsetof(pthread_mutex_t, __data.__lock));
    EXPECT_EQ(shape->kindWord, offsetof(pthread_mutex_t, __data.__kind));

    pthread_mutexattr_t attributes;
    ASSERT_EQ(0, pthread_mutexattr_init(&attributes));
    ASSERT_EQ(0, pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED));
    pthread_mutex_t mutex;
    ASSERT_EQ(0, pthread_mutex_init(&mutex, &attributes));
    EXPECT_EQ(WordAt(mutex, shape->kindWord), shape->plainKind);
    EXPECT_EQ(0, WordAt(mutex, shape->lockWord));
    ASSERT_EQ(0, pthread_mutex_lock(&mutex));
    EXPECT_NE(0, WordAt(mutex, shape->lockWord));
    ASSERT_EQ(0, pthread_mutex_unlock(&mutex));
    EXPECT_EQ(0, WordAt(mutex, shape->lockWord));
    pthread_mutex_destroy(&mutex);

    // Another type made by the library is not plain.
    ASSERT_EQ(0, pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
    ASSERT_EQ(0, pthread_mutex_init(&mutex, &attributes));
    EXPECT_FALSE(IsPlainSharedKind(*shape, WordAt(mutex, shape->kindWord)));
    pthread_mutex_destroy(&mutex);
    ASSERT_EQ(0, pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_NORMAL));
    ASSERT_EQ(0, pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST));
    ASSERT_EQ(0, pthread_mutex_init(&mutex, &attributes));
    EXPECT_FALSE(IsPlainSharedKind(*shape, WordAt(mutex, shape->kindWord)));
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attributes);
}

TEST(SharedMutexProbe, PlainKindsAreThoseWithMarksAboveTheSharedKind)
{
    const hv::platform::SharedMutexShape shape{0, 16, 128};
    const struct
    {
        std::int32_t kind;
        bool plain;
    } cases[] = {{128, true}, {128 | 256, true}, {128 | 512, true}, {0, false},
                 {3, false},  {128 | 1, false},  {128 | 16, false}, {256, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlainSharedKind(shape, c.kind), c.plain) << c.kind;
    }
}

} // namespace
