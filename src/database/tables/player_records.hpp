#pragma once

// The fixed-size records of a player, each stored whole in one column of the players table: the small ones as
// base64 text, the large ones as blobs. Every record is a packed little-endian memory image of its stored form;
// each header gives its records' layouts, defaults and client JSON forms.
#include "database/tables/player_records/avatar_loadout.hpp"
#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/crew_defense.hpp"
#include "database/tables/player_records/mission_gimmick.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_records/progress.hpp"
