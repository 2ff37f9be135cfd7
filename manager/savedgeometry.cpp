/*
 * Parses the leading fields of a QWidget::saveGeometry value with QDataStream, and moves a
 * rectangle back onto a screen that still exists.
 */
#include "manager/savedgeometry.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>

std::optional<SavedGeometry> ReadSavedGeometry(const QByteArray& saved)
{
    // The layout of QWidget::saveGeometry: magic, version, frame and normal geometry, screen,
    // maximized and full-screen flags, screen width (version 2), inner geometry (version 3).
    constexpr quint32 kMagic = 0x1D9D0CB;
    QDataStream stream(saved);
    // Reads with the stream version that saveGeometry writes with, so the QRect fields decode as
    // stored.
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    stream >> magic >> major >> minor;
    // Versions 1 to 3 all start with the fields read below; later fields are ignored.
    if (magic != kMagic || major < 1 || major > 3)
        return std::nullopt;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> frame >> normal >> screen >> maximized >> fullScreen;
    // A short or damaged array leaves the stream status not Ok; an invalid frame falls back to the
    // normal rectangle.
    if (stream.status() != QDataStream::Ok || !normal.isValid())
        return std::nullopt;
    if (!frame.isValid())
        frame = normal;
    return SavedGeometry{frame, normal, maximized != 0};
}

QRect KeptOnScreen(const QRect& area)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(area))
            return area;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return area;
    const QRect available = primary->availableGeometry();
    // Example: a 1600x1200 area, with the primary screen's available area 1920x1040 at (0,0),
    // becomes 1600x1040 at (0,0).
    return QRect(available.topLeft(), area.size().boundedTo(available.size()));
}
