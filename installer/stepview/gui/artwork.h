#pragma once
// The plug-in's pictures, drawn for this project: icons 111 to 131 of the
// icon strip and bitmaps 144 and 145 of the owned layout.
#include <QImage>

namespace qbx::stepview {

inline constexpr int kIconSize = 32;

// Icon 111 (the computer the files travel to) or one of the travelling
// icons 112 to 131 (a document turning as it goes). Null for other ids.
QImage PluginIcon(int id);

// Icon 108 from the host's image file, scaled to the icon size; null when the
// file is missing or unreadable.
QImage EngineIcon(const char* path);

// The owned layout's side picture (144) and banner (145).
QImage Bitmap144(QSize size);
QImage Bitmap145(QSize size);

}  // namespace qbx::stepview
