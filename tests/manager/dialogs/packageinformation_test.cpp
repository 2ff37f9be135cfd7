// The package information dialog: its report, its button and the download it asks for.
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/dialogs/packageinformationdialog.h"
#include "manager/windowdialogs.h"

using PackageDownload::ClientPackageInformation;
using PackageDownload::PackageInformation;
using PackageDownload::PackageStatus;

namespace {

// Uids differ only in their last byte. The byte cast takes n modulo 256, so only 0 to 255 give
// distinct uids.
boost::uuids::uuid Uid(int n)
{
    boost::uuids::uuid uid{};
    uid.data[15] = static_cast<std::uint8_t>(n);
    return uid;
}

// Every package has a disk size of 5368709120 bytes, which is 5 × 1024³ and shown as "5 GB", and
// two servers, of which the report checks below expect only the first. A transfer size of 0, the
// default, leaves the Transfer Size row out.
PackageInformation Package(PackageStatus status, int n, std::uint64_t transferSize = 0)
{
    PackageInformation package;
    package.m_Status = status;
    package.m_UID = Uid(n);
    package.m_Name = "Package " + std::to_string(n);
    package.m_Author = "Author " + std::to_string(n);
    package.m_Description = "Description <b>bold</b>";
    package.m_DiskSize = 5368709120ull;
    package.m_TransferSize = transferSize;
    package.m_Servers = {"ftp://first/maps", "ftp://second/maps"};
    return package;
}

// A found, non-delta answer whose delta fields keep their defaults.
ClientPackageInformation Answer(PackageInformation base)
{
    ClientPackageInformation info;
    info.m_Found = true;
    info.m_BasePackage = std::move(base);
    return info;
}

// Both packages are filled and m_IsDelta is set, so the dialog must judge the delta's status
// together with its base's.
ClientPackageInformation DeltaAnswer(PackageInformation delta, PackageInformation base)
{
    ClientPackageInformation info = Answer(std::move(base));
    info.m_IsDelta = true;
    info.m_DeltaPackage = std::move(delta);
    return info;
}

// The report's plain text, one line per paragraph or table cell.
std::string ReportText(PackageInformationDialog& dialog)
{
    return dialog.findChild<QTextEdit*>()->toPlainText().toStdString();
}

// The tests expect a single button whose text switches between "Download" and "Close".
QPushButton* Button(PackageInformationDialog& dialog)
{
    return dialog.findChild<QPushButton*>();
}

struct ButtonCase
{
    const char* name;
    ClientPackageInformation info;
    const char* buttonText;
    int emittedUid; // 0: nothing emitted
};

} // namespace

TEST(PackageInformationDialog, ButtonDownloadsWhenPossibleAndAlwaysCloses)
{
    // Download is offered only when the package to fetch is Available, and for a delta only when
    // its base is also Available or LocallyPresent. The uid emitted is then that of the plain
    // package (1) or the delta (2). Every other case reads Close and emits nothing.
    const std::vector<ButtonCase> cases = {
        {"available package", Answer(Package(PackageStatus::Available, 1)), "Download", 1},
        {"installed package", Answer(Package(PackageStatus::LocallyPresent, 1)), "Close", 0},
        {"unknown package", Answer(Package(PackageStatus::NotFound, 1)), "Close", 0},
        {"delta, base installed",
         DeltaAnswer(Package(PackageStatus::Available, 2),
                     Package(PackageStatus::LocallyPresent, 1)),
         "Download", 2},
        {"delta, base available",
         DeltaAnswer(Package(PackageStatus::Available, 2), Package(PackageStatus::Available, 1)),
         "Download", 2},
        {"delta, base nowhere",
         DeltaAnswer(Package(PackageStatus::Available, 2), Package(PackageStatus::NotFound, 1)),
         "Close", 0},
        {"delta not found",
         DeltaAnswer(Package(PackageStatus::NotFound, 2), Package(PackageStatus::Available, 1)),
         "Close", 0},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog for each case, so emitted only collects this case's signals.
        PackageInformationDialog dialog(c.info, nullptr);
        std::vector<boost::uuids::uuid> emitted;
        QObject::connect(&dialog, &PackageInformationDialog::downloadPackage,
                         [&emitted](boost::uuids::uuid uid) { emitted.push_back(uid); });
        dialog.show();
        EXPECT_EQ(Button(dialog)->text(), c.buttonText);
        Button(dialog)->click();
        // The click must hide the dialog in every case, whether or not it emitted.
        EXPECT_FALSE(dialog.isVisible());
        if (c.emittedUid == 0)
            EXPECT_TRUE(emitted.empty());
        else
            EXPECT_EQ(emitted, std::vector<boost::uuids::uuid>{Uid(c.emittedUid)});
    }
}

TEST(PackageInformationDialog, ReportOfAnAvailablePackage)
{
    PackageInformationDialog dialog(Answer(Package(PackageStatus::Available, 1)), nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Package Information");
    EXPECT_EQ(dialog.size(), QSize(800, 300));
    // The description's tags are shown as written; no transfer size row for size 0.
    EXPECT_EQ(ReportText(dialog),
              "\nName\nPackage 1\nAuthor\nAuthor 1\nDescription\n"
              "Description <b>bold</b>\nDisk Size\n5 GB\nServer\nftp://first/maps\n");
}

TEST(PackageInformationDialog, TextsFromTheServerAreShownLiterally)
{
    // Markup that a rich-text view would act on (an image, a link, an entity, a table, a style, a
    // script) and a plain string with & and <. Each must come back in the plain text exactly as
    // given, in every field. A transfer size of 7 adds the "7 B" row.
    const std::string texts[] = {
        "<img src=\"/dev/zero\">",
        "<a href=\"file:///etc/passwd\">link</a> &amp; <table><tr><td>cell",
        "<style>body{display:none}</style><script>x</script>",
        "plain & simple <3",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        PackageInformation package = Package(PackageStatus::Available, 1, 7);
        package.m_Name = text;
        package.m_Author = text;
        package.m_Description = text;
        package.m_Servers = {text};
        PackageInformationDialog dialog(Answer(package), nullptr);
        EXPECT_EQ(ReportText(dialog), "\nName\n" + text + "\nAuthor\n" + text + "\nDescription\n" +
                                          text + "\nDisk Size\n5 GB\nTransfer Size\n7 B\nServer\n" +
                                          text + "\n");
    }
}

TEST(PackageInformationDialog, ReportOfADeltaWithItsBase)
{
    // 2048 bytes reads "2 KB". With the servers cleared, the Server cell is empty, which gives the
    // run of blank lines after "Server".
    PackageInformation delta = Package(PackageStatus::Available, 2, 2048);
    delta.m_Servers.clear();
    // A LocallyPresent base is reported only by its notice, not by a table.
    PackageInformationDialog dialog(DeltaAnswer(delta, Package(PackageStatus::LocallyPresent, 1)),
                                    nullptr);
    EXPECT_EQ(ReportText(dialog),
              "This is a delta package\n\nName\nPackage 2\nAuthor\nAuthor 2\nDescription\n"
              "Description <b>bold</b>\nDisk Size\n5 GB\nTransfer Size\n2 KB\nServer\n\n\n\n"
              "Based on the following base package\nPackage already locally present!");

    // A delta nobody holds: its notice, then the base's table without a transfer size.
    dialog.setPackageInformation(
        DeltaAnswer(Package(PackageStatus::NotFound, 2), Package(PackageStatus::Available, 1, 0)));
    EXPECT_EQ(ReportText(dialog),
              "This is a delta package\nPackage could not be found!\n\nBased on the following "
              "base package\n\nName\nPackage 1\nAuthor\nAuthor 1\nDescription\n"
              "Description <b>bold</b>\nDisk Size\n5 GB\nServer\nftp://first/maps\n");
}

TEST(PackageInformationDialog, WindowDialogsReuseTheDialogAndCallTheDownload)
{
    // The dialogs run inside scratch registry files and a scratch working folder.
    DialogTestEnvironment environment;
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    std::vector<boost::uuids::uuid> downloads;
    const auto download = [&downloads](boost::uuids::uuid uid) { downloads.push_back(uid); };

    ModalScript script;
    PackageInformationDialog* shown = nullptr;
    // The step runs from ModalScript's timer inside the dialog's modal loop.
    // ShowPackageInformation returns only after the click has closed the dialog, so the checks
    // below see its outcome.
    script.then([&shown](QWidget* modal) {
        shown = qobject_cast<PackageInformationDialog*>(modal);
        if (shown == nullptr)
            return false;
        Button(*shown)->click();
        return true;
    });
    dialogs->ShowPackageInformation(&window, Answer(Package(PackageStatus::Available, 1)),
                                    download);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), &window);
    EXPECT_FALSE(shown->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(downloads, std::vector<boost::uuids::uuid>{Uid(1)});

    // The second answer comes to the same dialog; another answer that arrives while it is open
    // replaces its content without a second modal loop.
    PackageInformationDialog* second = nullptr;
    // The nested call must only replace the shown content with package 3. The click that follows
    // then downloads uid 3 rather than acting on package 2, which is LocallyPresent and would emit
    // nothing.
    script.then([&](QWidget* modal) {
        second = qobject_cast<PackageInformationDialog*>(modal);
        if (second == nullptr)
            return false;
        dialogs->ShowPackageInformation(&window, Answer(Package(PackageStatus::Available, 3)),
                                        download);
        Button(*second)->click();
        return true;
    });
    dialogs->ShowPackageInformation(&window, Answer(Package(PackageStatus::LocallyPresent, 2)),
                                    download);
    // The same dialog object is reused for the second answer.
    EXPECT_EQ(second, shown);
    // Uid 2 never appears: its answer was replaced by package 3 before the click.
    EXPECT_EQ(downloads, (std::vector<boost::uuids::uuid>{Uid(1), Uid(3)}));
    // Both steps were consumed, each by the dialog it expected.
    EXPECT_EQ(script.pending(), 0);
}
