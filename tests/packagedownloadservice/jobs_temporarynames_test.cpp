// The one rule by which the start-up clean-up and the jobs tell the service's own temporary
// names: the lower-case UUID text the service writes, nothing else.
#include <string>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/temporarynames.h"

using DAZodOravazore::IsUuidText;

TEST(TemporaryNames, OnlyTheLowerCaseUuidTextIsTheServicesOwn)
{
    const struct
    {
        const wchar_t* name;
        bool own;
    } cases[] = {
        {L"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3", true},
        {L"00000000-0000-0000-0000-000000000000", true},
        {L"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
        {L"0B7C1D2E-3F40-4A5B-8C6D-7E8F90A1B2C3", false},
        {L"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2C3", false},
        {L"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c", false},
        {L"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c34", false},
        {L"0b7c1d2e3f40-4a5b-8c6d-7e8f90a1b2c3-", false},
        {L"0b7c1d2e-3f40-4a5b-8c6d_7e8f90a1b2c3", false},
        {L"0b7c1d2g-3f40-4a5b-8c6d-7e8f90a1b2c3", false},
        {L"{b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c}", false},
        {L"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3.zip", false},
        {L"\uff10b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c", false}, // a full-width digit
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUuidText(c.name), c.own) << WideToNarrow(c.name);
    }
    // What the service names its files by.
    const auto written = boost::uuids::to_string(boost::uuids::random_generator()());
    EXPECT_TRUE(IsUuidText(std::wstring(written.begin(), written.end())));
}
