#include "manager/windowdialogs.h"

namespace {

// Stands in while the dialogs are not part of the application: nothing is accepted and
// nothing is shown.
class CNoWindowDialogs : public IWindowDialogs
{
public:
    bool RunUploadWindow(QWidget*, UploadConfiguration::ServerInfo&) override { return false; }
    bool RunServerConfigurationWindow(QWidget*, const std::wstring&) override { return false; }
    bool RunSettingsDialog(QWidget*, WindowSettings&, bool&) override { return false; }
    void ShowHelp(QWidget*) override {}
    void ShowPackageInformation(QWidget*, const PackageDownload::ClientPackageInformation&,
                                std::function<void(boost::uuids::uuid)>) override
    {
    }
};

} // namespace

std::unique_ptr<IWindowDialogs> CreateWindowDialogs()
{
    return std::make_unique<CNoWindowDialogs>();
}
