#pragma once
// The dialogs that the main window opens, behind one interface so that the window does not
// depend on how each dialog is built. Every call runs on the GUI thread.
#include <functional>
#include <memory>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadrecords.h"
#include "manager/uploadconfiguration.h"
#include "manager/windowsettings.h"

class QWidget;

class IWindowDialogs
{
public:
    virtual ~IWindowDialogs() = default;

    // Runs the upload window modally; true when accepted, with the target in serverInfo.
    virtual bool RunUploadWindow(QWidget* window, UploadConfiguration::ServerInfo& serverInfo) = 0;
    // Runs the server configuration window modally on the file; true when accepted.
    virtual bool RunServerConfigurationWindow(QWidget* window,
                                              const std::wstring& configurationPath) = 0;
    // Runs the settings dialog modally, starting from `settings`; true when accepted, with
    // the new settings and the state of the reset box.
    virtual bool RunSettingsDialog(QWidget* window, WindowSettings& settings,
                                   bool& resetIgnoredOptions) = 0;
    // Shows the help without blocking.
    virtual void ShowHelp(QWidget* window) = 0;
    // Shows a query answer; `download` asks the window to download a package. Called after
    // the client's receiver was released, so it may run the dialog modally.
    virtual void ShowPackageInformation(QWidget* window,
                                        const PackageDownload::ClientPackageInformation& info,
                                        std::function<void(boost::uuids::uuid)> download) = 0;
};

// The application's dialogs.
std::unique_ptr<IWindowDialogs> CreateWindowDialogs();
