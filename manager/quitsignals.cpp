#include "manager/quitsignals.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler reports to; one set of handlers per process.
int g_WriteEnd = -1;
struct sigaction g_Previous[sizeof(QUIT_SIGNALS) / sizeof(QUIT_SIGNALS[0])];

void OnQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t written = ::write(g_WriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

CQuitSignals::CQuitSignals(QObject* parent) : QObject(parent)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create the signal pipe");
    m_ReadEnd.Reset(ends[0]);
    g_WriteEnd = ends[1];
    m_Notifier = new QSocketNotifier(m_ReadEnd.get(), QSocketNotifier::Read, this);
    connect(m_Notifier, &QSocketNotifier::activated, this, &CQuitSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(QUIT_SIGNALS); ++i)
        ::sigaction(QUIT_SIGNALS[i], &action, &g_Previous[i]);
}

CQuitSignals::~CQuitSignals()
{
    // The notifier goes before the pipe it watches is closed.
    delete m_Notifier;
    m_Notifier = nullptr;
    for (std::size_t i = 0; i < std::size(QUIT_SIGNALS); ++i)
        ::sigaction(QUIT_SIGNALS[i], &g_Previous[i], nullptr);
    ::close(g_WriteEnd);
    g_WriteEnd = -1;
}

void CQuitSignals::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(m_ReadEnd.get(), &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit quitRequested(last);
}
