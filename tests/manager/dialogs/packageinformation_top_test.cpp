// The package information dialog opens at the top of its report, where the heading and the
// delta's name are, also when a long report does not fit and when a later answer replaces it.
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/dialogs/packageinformationdialog.h"
#include "manager/windowdialogs.h"

using PackageDownload::ClientPackageInformation;
using PackageDownload::PackageInformation;
using PackageDownload::PackageStatus;

namespace {

// A delta and its base, both available, with descriptions too long for the dialog.
ClientPackageInformation LongDeltaAnswer(int n)
{
    ClientPackageInformation info;
    info.m_Found = true;
    info.m_IsDelta = true;
    for (PackageInformation* package : {&info.m_DeltaPackage, &info.m_BasePackage}) {
        package->m_Status = PackageStatus::Available;
        package->m_UID.data[15] = static_cast<std::uint8_t>(n++);
        package->m_Name = "Package " + std::to_string(n);
        for (int line = 0; line < 40; ++line)
            package->m_Description += "A long description line " + std::to_string(line) + "\n";
        package->m_Servers = {"ftp://first/maps"};
    }
    return info;
}

QScrollBar* ReportScrollBar(QWidget& dialog)
{
    return dialog.findChild<QTextEdit*>()->verticalScrollBar();
}

} // namespace

TEST(PackageInformationDialogTop, OpensAtTheTopOfALongReport)
{
    DialogTestEnvironment environment;
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    ModalScript script;
    std::vector<std::pair<int, int>> positions; // scroll bar value and maximum, per show
    const auto look = [&positions](QWidget* modal) {
        if (qobject_cast<PackageInformationDialog*>(modal) == nullptr)
            return false;
        PumpEvents(100);
        positions.emplace_back(ReportScrollBar(*modal)->value(),
                               ReportScrollBar(*modal)->maximum());
        modal->close();
        return true;
    };
    script.then(look);
    dialogs->ShowPackageInformation(&window, LongDeltaAnswer(1), [](boost::uuids::uuid) {});
    // The dialog is used again for the next answer.
    script.then(look);
    dialogs->ShowPackageInformation(&window, LongDeltaAnswer(5), [](boost::uuids::uuid) {});

    ASSERT_EQ(positions.size(), 2u);
    for (const auto& position : positions) {
        EXPECT_GT(position.second, 0); // the report does not fit
        EXPECT_EQ(position.first, 0);
    }
}
