#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) into a Qt signal on
// the GUI thread, so that the application ends as its Quit action ends it.
#include <QObject>

#include "platform/unique_fd.h"

class QSocketNotifier;

class CQuitSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; the previous ones come back with the destructor.
    explicit CQuitSignals(QObject* parent = nullptr);
    ~CQuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    hv::platform::UniqueFd m_ReadEnd;
    QSocketNotifier* m_Notifier = nullptr;
};
