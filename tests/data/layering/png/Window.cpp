#include <vector>
#include <QImage>
