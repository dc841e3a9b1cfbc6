/*
 * Numeric identifiers for the program's icon and logo bitmap resources.
 */
#pragma once
#define IDI_SORVANE 1
#define IDB_LOGO 101
