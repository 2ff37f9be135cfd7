#pragma once
// The transfer table's columns and the small item helpers its parts share.
#include <QStandardItem>
#include <QString>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace window_columns {

constexpr int TYPE_COLUMN = 0;
constexpr int NAME_COLUMN = 1;
constexpr int SIZE_COLUMN = 2;
constexpr int PROGRESS_COLUMN = 3;
constexpr int STATE_COLUMN = 4;
constexpr int PAUSE_COLUMN = 5;
constexpr int CANCEL_COLUMN = 6;

inline QString UidText(const boost::uuids::uuid& uid)
{
    return QString::fromStdString(boost::uuids::to_string(uid));
}

// Nil for a text that is no UUID.
inline boost::uuids::uuid ParseUid(const QString& text)
{
    try {
        return boost::uuids::string_generator()(text.toStdString());
    } catch (const std::exception&) {
        return boost::uuids::uuid{};
    }
}

inline bool SetTextIfChanged(QStandardItem* item, const QString& text)
{
    if (item->text() == text)
        return false;
    item->setText(text);
    return true;
}

// A cell reacts to clicks exactly when its item is editable (the view edits nothing).
inline void SetClickable(QStandardItem* item, bool clickable)
{
    if (item->isEditable() != clickable)
        item->setEditable(clickable);
}

} // namespace window_columns
