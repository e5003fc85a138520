#pragma once

// Precompiled for every test program: the module's common headers and the test kit.

#include "app/precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
