// A saved jobs file as the executive restores it at start: the archive is read (an archive
// error is logged and no job is restored) and every entry is rebuilt into a job (an error is
// logged and the next entry is taken). The rebuilt jobs are not started.
#include <boost/archive/archive_exception.hpp>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/jobs/jobfactory.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

namespace hv::fuzz {

void RestoreSavedJobs(const std::uint8_t* data, std::size_t size)
{
    const boost::filesystem::path file = ScratchFolder() / "SavedJobs.bin";
    WriteBytes(file, data, size);
    boost::property_tree::wptree root;
    try {
        root = ReadSavedJobsFile(file);
    } catch (const boost::archive::archive_exception&) {
        return;
    }
    FakeExecutive executive;
    CJobFactory factory(&executive);
    for (const auto& child : root) {
        WithReportedFailures([&] { factory.RestoreJob(child.second); });
    }
}

} // namespace hv::fuzz
