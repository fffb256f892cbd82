/*
 * Keeps the image list's entries in a string list and presents them to Qt views as a one-column
 * list model. Callers use 1-based positions, and the model turns them into 0-based rows. Each
 * change is wrapped in the matching begin/end calls or followed by dataChanged, so an attached
 * view stays in step. Each positional access is checked first, so a bad position throws
 * StatementError before anything is touched.
 */
#include "imagelistmodel.h"

#include "core/errorbox.h"
#include "platform/nativepath.h"

namespace stillreel {

ImageListModel::ImageListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

// last is the highest position allowed: Count for reading, replacing or removing, and Count + 1
// for inserting. So an empty list accepts only position 1, and only for an insert.
void ImageListModel::checkPosition(int position, int last) const
{
    if (position < 1 || position > last) {
        throw StatementError(QStringLiteral("Index out of bounds"), errnum::kSubscriptOutOfRange);
    }
}

QString ImageListModel::ItemText(int position) const
{
    checkPosition(position, Count());
    return m_entries.at(position - 1);
}

void ImageListModel::setItemText(int position, const QString& text)
{
    checkPosition(position, Count());
    m_entries[position - 1] = text;
    // Only the changed row's display text is announced, so a view repaints just that row.
    const QModelIndex changed = index(position - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void ImageListModel::Add(const QString& text)
{
    Add(text, Count() + 1);
}

void ImageListModel::Add(const QString& text, int position)
{
    checkPosition(position, Count() + 1);
    // Position 3 becomes row 2. The begin/end pair lets views shift the rows below before and
    // after the list changes.
    beginInsertRows(QModelIndex(), position - 1, position - 1);
    m_entries.insert(position - 1, text);
    endInsertRows();
}

void ImageListModel::AddMany(const QStringList& texts)
{
    if (texts.isEmpty()) {
        return;
    }
    // The new rows are announced as one range. For example, 5 entries plus 3 new ones gives rows 5
    // to 7. The empty check above avoids a range whose last row lies before its first.
    beginInsertRows(QModelIndex(), Count(), Count() + int(texts.size()) - 1);
    m_entries.append(texts);
    endInsertRows();
}

void ImageListModel::Remove(int position)
{
    checkPosition(position, Count());
    beginRemoveRows(QModelIndex(), position - 1, position - 1);
    m_entries.removeAt(position - 1);
    endRemoveRows();
}

void ImageListModel::Clear()
{
    // A reset makes views drop every row and their selection at once, instead of removing row by
    // row.
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

bool ImageListModel::Contains(const QString& text) const
{
    return m_entries.contains(text, Qt::CaseSensitive);
}

int ImageListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : Count();
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const
{
    // An index from a view can be stale after a removal, so rows past the end answer nothing.
    if (!index.isValid() || index.row() >= Count()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // A name that is not UTF-8 shows its stray bytes as the replacement mark; the entry
        // itself keeps them, so the picture is still found.
        return displayPath(m_entries.at(index.row()));
    }
    return {};
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only column 0's horizontal header has text.
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        return m_header;
    }
    return {};
}

void ImageListModel::setHeaderText(const QString& text)
{
    m_header = text;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

} // namespace stillreel
