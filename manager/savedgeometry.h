#pragma once
// The window's place as QWidget::saveGeometry stores it: the frame's place and the inner size.
// Restored as the frame's place (QWidget::move) and the inner size, a window opens where it was
// closed whatever frame the window manager gives it; restoring the inner area's place before the
// frame is known makes the window manager put the frame there, a frame lower at every start.
#include <optional>

#include <QByteArray>
#include <QRect>

struct SavedGeometry
{
    QRect frame;
    QRect inner;
    bool maximized = false;
};

// The frame, the inner area (neither maximized nor full screen) and the state of a value of
// QWidget::saveGeometry; nullopt when it is no such value.
std::optional<SavedGeometry> ReadSavedGeometry(const QByteArray& saved);

// The area moved onto the primary screen when it shows on none of the screens now (a screen
// that was removed), its size kept within that screen.
QRect KeptOnScreen(const QRect& area);
