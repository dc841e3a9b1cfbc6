#pragma once
namespace sorvane {
class frmRinomina {};
}  // namespace sorvane
