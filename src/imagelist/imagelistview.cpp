/*
 * Wraps ImageListModel in a tree view set up as a flat, single-column, read-only report with
 * whole-row single selection. The list operations are passed straight to the model. Selection,
 * hit-testing and scrolling are added here, all in 1-based positions. Dragging rows is off while
 * drops are still accepted, so the window handling the drop decides what happens.
 */
#include "imagelistview.h"

#include "core/errorbox.h"

#include <QHeaderView>
#include <QScrollBar>

namespace stillreel {

ImageListView::ImageListView(QWidget* parent)
    : QTreeView(parent)
    , m_model(new ImageListModel(this))
{
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One step of the vertical scroll bar is one entry, whatever the style prefers.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The window decides what a drop does; Qt's own row moving stays off.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    // Item views receive drop events on their viewport, so both the widget and the viewport accept
    // them.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

bool ImageListView::hasSelection() const
{
    // A current row alone is not enough: after the selection is cleared the current index can stay
    // valid, and that counts as no selection.
    return selectionModel()->currentIndex().isValid() && selectionModel()->hasSelection();
}

int ImageListView::SelectedIndex() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        throw StatementError(QStringLiteral("Object variable or With block variable not set"), 91);
    }
    // Single selection leaves at most one selected row; its 0-based row becomes a 1-based
    // position.
    return rows.first().row() + 1;
}

void ImageListView::Select(int position)
{
    if (position < 1 || position > Count()) {
        throw StatementError(QStringLiteral("Index out of bounds"), errnum::kSubscriptOutOfRange);
    }
    const QModelIndex index = m_model->index(position - 1);
    // ClearAndSelect together with Rows makes the whole row current and the only one selected.
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ImageListView::HitTest(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    // Row 0 gives position 1; empty space below the last entry gives 0.
    return index.isValid() ? index.row() + 1 : 0;
}

void ImageListView::EnsureVisible(int position)
{
    if (position < 1 || position > Count()) {
        throw StatementError(QStringLiteral("Index out of bounds"), errnum::kSubscriptOutOfRange);
    }
    scrollTo(m_model->index(position - 1));
}

void ImageListView::ScrollRows(int rows)
{
    QScrollBar* bar = verticalScrollBar();
    // The per-item scroll mode set in the constructor makes one scroll-bar unit one entry, so
    // adding rows moves that many entries. setValue clamps the value to the bar's range.
    bar->setValue(bar->value() + rows);
}

void ImageListView::SetFocus()
{
    setFocus(Qt::OtherFocusReason);
}

} // namespace stillreel
