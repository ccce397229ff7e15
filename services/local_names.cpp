/*
 * Turns file-name bytes into UTF-8 by way of a QString.
 */
#include "services/local_names.h"

#include <QByteArray>
#include <QFile>

namespace FE {

std::string localNameToUtf8(std::string_view localName)
{
    // The view may lack a terminating null, so its size is passed.
    const QByteArray bytes(localName.data(), static_cast<qsizetype>(localName.size()));
    return QFile::decodeName(bytes).toStdString();
}

}  // namespace FE
