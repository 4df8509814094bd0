#pragma once

// The application's asset bundle: icons and pictures shipped with the application, named by
// their path below it ("assets/icons/x.svg").

#include <QImage>
#include <QString>

namespace halvex::assets {

// Where the asset RELATIVE is read from.
QString path(const QString& relative);
bool exists(const QString& relative);
// The decoded picture RELATIVE, decoded once per process; a null image when it is missing.
QImage image(const QString& relative);

}  // namespace halvex::assets
