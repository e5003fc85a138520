#pragma once

// Precompiled for every unit of the module and of the programs and tools built on it: the
// headers most units parse (standard library, Qt widgets, QCoro, json, the backend messages).
// Parsing them once saves a third of the time of a typical unit.

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/api/proto/paymentgateway.pb.h"
#include "app/api/proto/usermanager.pb.h"
#include "app/api/proto/xray.pb.h"
