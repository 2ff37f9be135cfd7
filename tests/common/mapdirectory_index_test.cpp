// Lookups by UUID through the directory's index answer as a walk through its packages in
// order would, also when several packages share a UUID and while packages are closed.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "common/mappackage/mapdirectory.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

TEST(MapDirectoryIndex, FirstHeldPackageOfAUUIDAnswersUntilItIsClosed)
{
    ScratchFolder scratch;
    ScopedCapturingLog log;
    CMapDirectory directory;
    TestPackage shared;
    shared.uid = boost::uuids::random_generator()();
    shared.name = "first";
    const auto first = WriteTestPackage(scratch.path() / "first", shared);
    shared.name = "second";
    const auto second = WriteTestPackage(scratch.path() / "second", shared);

    IMapPackage* one = directory.OpenMapPackage(first);
    IMapPackage* two = directory.OpenMapPackage(second);
    IMapPackage* copy = directory.OpenMapPackage(first);
    ASSERT_TRUE(one && two && copy);
    EXPECT_EQ(directory.GetMap(shared.uid), one);
    EXPECT_EQ(directory.GetMapPackage(shared.uid), one);

    directory.CloseMapPackage(one);
    EXPECT_EQ(directory.GetMap(shared.uid), two);
    CMapImpl stranger; // not held: closing it changes nothing
    directory.CloseMapPackage(&stranger);
    EXPECT_EQ(directory.GetMap(shared.uid), two);
    directory.CloseMapPackage(two);
    EXPECT_EQ(directory.GetMap(shared.uid), copy);
    directory.CloseMapPackage(copy);
    EXPECT_EQ(directory.GetMap(shared.uid), nullptr);
    EXPECT_TRUE(directory.GetMaps(false).empty());

    // A package made in memory is found by its own UUID; a refresh forgets everything.
    IMapPackage* made = directory.CreateMap("made", nullptr);
    const boost::uuids::uuid madeUID = made->GetUID();
    EXPECT_EQ(directory.GetMapPackage(madeUID), made);
    EXPECT_THROW(directory.Refresh(scratch.path() / "missing"), CMapDirectoryException);
    EXPECT_EQ(directory.GetMap(madeUID), nullptr);
}
