-- Named queries of the SQLite backend.

-- query: zokwt.variables.create
create table if not exists variables (
  id integer primary key autoincrement,
  variable_name varchar(256) not null unique,
  variable_value json not null
);

-- query: zokwt.users.create
create table if not exists `users` (
	`user_id`		integer primary key autoincrement,
	`account_id`		bigint unsigned not null unique,
	`session_id`		char(64) default null unique,
	`password_hash`		char(64) default null,
	`crypto_key`		char(32) default null,
	`currency`		varchar(32) default null,
	`ex_ip`			varchar(15) default null,
	`in_ip`			varchar(15) default null,
	`user_loadout_header`	varchar(64) default null,
	`ex_port`		int unsigned default 0,
	`in_port`		int unsigned default 0,
	`nat`			int unsigned default 0,
	`current_player_id`	bigint unsigned default null unique,
	`last_update`		datetime default null,
	`user_creation_date`	datetime default null,
	`last_daily_reward`	datetime default null,
	`user_flag`		int unsigned default 0,
	`dlc_flag`		int unsigned default 0,
	`zq_coin`		int unsigned default 0,
	`loadout_count`		int unsigned default 4,
	`team_count`		int unsigned default 0,
	`additional_storage_01`	int unsigned default 0,
	`additional_storage_02`	int unsigned default 0,
	`event_point`		int unsigned not null default 0,
	`event_point_total`	int unsigned not null default 0,
	`player_capacity`	bigint unsigned not null default 1,
	`user_inventory`	blob default null
);

-- query: zokwt.users.add_activity_index
-- The active-account count reads this index, not every account's row (and its inventory) into the page cache.
create index if not exists `users_last_update` on `users` (`last_update`);

-- query: zokwt.auth_tokens.create
create table if not exists `auth_tokens` (
	`id`		integer primary key autoincrement,
	`type`		integer unsigned not null,
	`account_id`	bigint unsigned not null unique,
	`token_hash`	char(64) default null unique,
	`expire_date`	datetime not null
);

-- query: zokwt.rankings.create
create table if not exists `rankings` (
	`ranking_id`		integer primary key autoincrement,
	`f_user_id`		bigint unsigned not null,
	`ranking_type`		int unsigned not null,
	`ranking_state`		int unsigned not null default 0,
	`player_rank`		bigint unsigned not null default 0,
	`player_rank_number`	bigint unsigned not null default 0,
	`points`		int not null default 0,
	unique (`f_user_id`, `ranking_type`),
	foreign key (`f_user_id`) references `users`(`user_id`)
);

-- query: zokwt.rankings.update_entries
with ranked as (
	select `ranking_id`, rank() over (order by `points` desc) as new_rank,
		row_number() over (order by `points` desc) as new_rank_number
	from `rankings` where `ranking_type` = {}
)
update `rankings` set `player_rank` = ranked.new_rank, `player_rank_number` = ranked.new_rank_number
from ranked where `rankings`.`ranking_id` = ranked.`ranking_id`

-- query: zokwt.running_events.create
create table if not exists `running_events` (
	`event_id`	integer primary key autoincrement,
	`event_type`	varchar(64) not null,
	`event_state`	int unsigned not null default 0,
	`start_date`	datetime not null,
	`end_date`	datetime not null
)

-- query: zokwt.event_rewards.create
create table if not exists `event_rewards` (
	`event_reward_id`	integer primary key autoincrement,
	`f_event_id`	bigint unsigned not null,
	`f_user_id`	bigint unsigned not null,
	`reward_type`	int unsigned not null,
	`reward_id`	bigint unsigned not null,
	`acquired`	boolean not null,
	`create_date`	datetime not null,
	foreign key (`f_event_id`) references `running_events`(`event_id`),
	foreign key (`f_user_id`) references `users`(`user_id`)
)

-- query: zokwt.event_rewards.add_user_index
create index if not exists `event_rewards_user` on `event_rewards` (`f_user_id`, `f_event_id`);

-- query: zokwt.players.create
create table if not exists players (
  player_id integer primary key autoincrement,
  f_user_id bigint unsigned not null,
  player_index bigint unsigned default 0,
  player_creation_date datetime not null,
  nameplate int unsigned default 0,
  gimmick_info varchar(64) default null,
  crew_levels varchar(64) default null,
  defense_mission_info varchar(64) default null,
  communication_gesture_info varchar(64) default null,
  mission_record_list varchar(64) default null,
  replay_info_list varchar(64) default null,
  avatar varchar(256) default null,
  quest_record_list varchar(480) default null,
  loadout_list blob default null,
  mission_info blob default null,
  player_inventory blob default null,
  gimmick_data_afghan blob default null,
  gimmick_data_africa blob default null,
  player_play_record blob default null,
  base_resources blob default null,
  story_unlock_info blob default null,
  stackable_item_list blob default null,
  inventory_resource_list blob default null,
  nonstackable_item_list blob default null,
  battle_pack_list blob default null,
  map_unlock_list_afghan blob default null,
  map_unlock_list_africa blob default null,
  building_info_afghan blob default null,
  foreign key (f_user_id) references users (user_id)
);

-- query: zokwt.players.add_user_index
create index if not exists `players_user` on `players` (`f_user_id`, `player_index`);

-- query: zokwt.players.remove_insert_trigger
drop trigger if exists players_insert_trigger;

-- query: zokwt.players.add_insert_trigger
create trigger players_insert_trigger after insert on players for each row
begin
  update players set player_index = (select count(*) from players where players.f_user_id = new.f_user_id) - 1
    where players.player_id = new.player_id;
end;

-- query: zokwt.players.remove_delete_trigger
drop trigger if exists players_delete_trigger;

-- query: zokwt.players.add_delete_trigger
create trigger players_delete_trigger before delete on players for each row
when exists (select 1 from users where users.current_player_id = old.player_id)
begin
  select raise(fail, 'current player delete fail');
end;

-- query: zokwt.users.add_player_foreign_key
alter table users add constraint current_player_id_fk foreign key (current_player_id) references players (player_id);

-- query: zokwt.users.remove_update_trigger
drop trigger if exists users_update_trigger;

-- query: zokwt.users.add_update_trigger
create trigger users_update_trigger before update on users for each row
when new.current_player_id is not null and not exists (
  select 1 from players where players.player_id = new.current_player_id and players.f_user_id = new.user_id
)
begin
  select raise(fail, 'current_player_id check fail');
end;

-- query: zokwt.crew_members.create
create table if not exists crew_members (
  member_id integer primary key autoincrement,
  f_player_id bigint unsigned not null,
  member_type int unsigned not null default 0,
  face_id int unsigned not null default 0,
  body_id int unsigned not null default 0,
  race_id int unsigned not null default 0,
  sex_id int unsigned not null default 0,
  voice_type int unsigned not null default 0,
  previous_group int unsigned not null default 0,
  current_group int unsigned not null default 0,
  previous_job int unsigned not null default 0,
  item1_count int unsigned not null default 0,
  item2_count int unsigned not null default 0,
  item3_count int unsigned not null default 0,
  item4_count int unsigned not null default 0,
  item5_count int unsigned not null default 0,
  item6_count int unsigned not null default 0,
  life int unsigned not null default 0,
  life_max int unsigned not null default 0,
  health_condition int unsigned not null default 0,
  health_flag int unsigned not null default 0,
  map_location int unsigned not null default 0,
  skill int unsigned not null default 0,
  sanity int unsigned not null default 0,
  survival_days int unsigned not null default 0,
  generation_date int unsigned not null default 0,
  injury_id_1 int unsigned not null default 0,
  injury_id_2 int unsigned not null default 0,
  injury_time_1 int unsigned not null default 0,
  injury_time_2 int unsigned not null default 0,
  sickness_id_1 int unsigned not null default 0,
  sickness_id_2 int unsigned not null default 0,
  sickness_time_1 int unsigned not null default 0,
  sickness_time_2 int unsigned not null default 0,
  ability_accessory int unsigned not null default 0,
  ability_animal int unsigned not null default 0,
  ability_gadget int unsigned not null default 0,
  ability_defense_unit int unsigned not null default 0,
  ability_base_defense int unsigned not null default 0,
  ability_develop int unsigned not null default 0,
  ability_expedition int unsigned not null default 0,
  ability_food int unsigned not null default 0,
  ability_medical int unsigned not null default 0,
  ability_plant int unsigned not null default 0,
  resistance_food_shortage int unsigned not null default 0,
  resistance_sleepless int unsigned not null default 0,
  resistance_water_shortage int unsigned not null default 0,
  first_name_index int unsigned not null default 0,
  last_name_index int unsigned not null default 0,
  nickname varchar(64) default null,
  motivation_history varchar(64) default null,
  creation_date datetime not null,
  foreign key (f_player_id) references players (player_id)
);

-- query: zokwt.crew_members.add_player_index
create index if not exists `crew_members_player` on `crew_members` (`f_player_id`);

-- query: zokwt.deployment_teams.create
create table if not exists deployment_teams (
  team_id integer primary key autoincrement,
  f_player_id bigint unsigned not null,
  team_index bigint unsigned default 0,
  params varchar(64) default null,
  info_name varchar(64) default null,
  info_status int unsigned not null default 0,
  info_combat int unsigned not null default 0,
  info_survive int unsigned not null default 0,
  mission_id int unsigned not null default 0,
  mission_type int unsigned not null default 0,
  mission_info int unsigned not null default 0,
  crew_id_01 bigint unsigned default null unique,
  crew_id_02 bigint unsigned default null unique,
  crew_id_03 bigint unsigned default null unique,
  crew_id_04 bigint unsigned default null unique,
  item_01 bigint unsigned not null default 0,
  item_02 bigint unsigned not null default 0,
  item_03 bigint unsigned not null default 0,
  item_04 bigint unsigned not null default 0,
  item_05 bigint unsigned not null default 0,
  complete_date datetime not null,
  creation_date datetime not null,
  -- The crew a team was sent out with, while it is out (its crew may be changed meanwhile).
  sent_crew_id_01 bigint unsigned default null,
  sent_crew_id_02 bigint unsigned default null,
  sent_crew_id_03 bigint unsigned default null,
  sent_crew_id_04 bigint unsigned default null,
  foreign key (f_player_id) references players (player_id),
  foreign key (crew_id_01) references crew_members (member_id),
  foreign key (crew_id_02) references crew_members (member_id),
  foreign key (crew_id_03) references crew_members (member_id),
  foreign key (crew_id_04) references crew_members (member_id)
);

-- query: zokwt.deployment_teams.add_player_index
create index if not exists `deployment_teams_player` on `deployment_teams` (`f_player_id`);

-- query: zokwt.deployment_teams.sent_crew_columns
-- Which columns of the crew a team was sent out with the table has (a file made before them has none).
select name from pragma_table_info('deployment_teams') where name in
  ('sent_crew_id_01', 'sent_crew_id_02', 'sent_crew_id_03', 'sent_crew_id_04')

-- query: zokwt.deployment_teams.add_sent_crew_id_01
alter table deployment_teams add column sent_crew_id_01 bigint unsigned default null;

-- query: zokwt.deployment_teams.add_sent_crew_id_02
alter table deployment_teams add column sent_crew_id_02 bigint unsigned default null;

-- query: zokwt.deployment_teams.add_sent_crew_id_03
alter table deployment_teams add column sent_crew_id_03 bigint unsigned default null;

-- query: zokwt.deployment_teams.add_sent_crew_id_04
alter table deployment_teams add column sent_crew_id_04 bigint unsigned default null;

-- query: zokwt.deployment_teams.keep_sent_crew
-- A team that is out in a file made before the columns was sent out with the crew it holds.
update deployment_teams set sent_crew_id_01 = crew_id_01, sent_crew_id_02 = crew_id_02,
  sent_crew_id_03 = crew_id_03, sent_crew_id_04 = crew_id_04
  where info_status <> 1;

-- query: zokwt.deployment_teams.remove_insert_trigger
drop trigger if exists deployment_teams_insert_trigger;

-- query: zokwt.deployment_teams.add_insert_trigger
create trigger deployment_teams_insert_trigger after insert on deployment_teams for each row
begin
  update deployment_teams
    set team_index = (select count(*) from deployment_teams where deployment_teams.f_player_id = new.f_player_id) - 1
    where deployment_teams.team_id = new.team_id;
end;

-- query: zokwt.deployment_teams.remove_update_trigger
drop trigger if exists deployment_teams_update_trigger;

-- query: zokwt.deployment_teams.add_update_trigger
-- A member placed into a slot (a slot whose value changes to a member) must be a crew member of the team's
-- player in group 7, and no member may stand in two slots of one team. Emptying a slot is always allowed, so a
-- member that left group 7 since it was placed can still be taken out.
create trigger deployment_teams_update_trigger before update on deployment_teams for each row
when ((new.crew_id_01 is not null and new.crew_id_01 is not old.crew_id_01) +
      (new.crew_id_02 is not null and new.crew_id_02 is not old.crew_id_02) +
      (new.crew_id_03 is not null and new.crew_id_03 is not old.crew_id_03) +
      (new.crew_id_04 is not null and new.crew_id_04 is not old.crew_id_04)) >
     (select count(*) from crew_members
        where crew_members.f_player_id = new.f_player_id and crew_members.current_group = 7 and
              crew_members.member_id in (
                case when new.crew_id_01 is not old.crew_id_01 then new.crew_id_01 end,
                case when new.crew_id_02 is not old.crew_id_02 then new.crew_id_02 end,
                case when new.crew_id_03 is not old.crew_id_03 then new.crew_id_03 end,
                case when new.crew_id_04 is not old.crew_id_04 then new.crew_id_04 end))
  or coalesce(new.crew_id_01 in (new.crew_id_02, new.crew_id_03, new.crew_id_04), 0)
  or coalesce(new.crew_id_02 in (new.crew_id_03, new.crew_id_04), 0)
  or coalesce(new.crew_id_03 = new.crew_id_04, 0)
begin
  select raise(abort, 'deployment teams crew member id check fail');
end;

-- query: zokwt.shop_purchases.create
create table if not exists `shop_purchases` (
  `purchase_id` integer primary key autoincrement,
  `f_user_id` bigint unsigned not null,
  `lang_id` bigint unsigned not null default 0,
  `event_type` int unsigned not null default 0,
  `product_type` int unsigned not null default 0,
  `purchase_quantity` int unsigned not null default 0,
  `coin_quantity` int unsigned not null default 0,
  `remaining_coin` int unsigned not null default 0,
  `item_category` int unsigned not null default 0,
  `item_code` int unsigned not null default 0,
  `item_param1` int unsigned not null default 0,
  `item_param2` int unsigned not null default 0,
  `item_param3` int unsigned not null default 0,
  `item_param4` int unsigned not null default 0,
  `item_param5` int unsigned not null default 0,
  `item_num` int unsigned not null default 0,
  `purchase_date` datetime not null,
  `expire_date` datetime not null,
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.shop_purchases.add_user_index
create index if not exists `shop_purchases_user` on `shop_purchases` (`f_user_id`);

-- query: zokwt.present_box_entries.create
create table if not exists `present_box_entries` (
  `present_id` integer primary key autoincrement,
  `f_user_id` bigint unsigned not null,
  `flags` int unsigned not null default 0,
  `item_category` int unsigned not null default 0,
  `item_code` int unsigned not null default 0,
  `item_num` int unsigned not null default 0,
  `item_param1` int unsigned not null default 0,
  `item_param2` int unsigned not null default 0,
  `item_param3` int unsigned not null default 0,
  `item_param4` int unsigned not null default 0,
  `item_param5` int unsigned not null default 0,
  `text_id` bigint unsigned not null default 0,
  `expire_date` datetime not null,
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.present_box_entries.add_user_index
create index if not exists `present_box_entries_user` on `present_box_entries` (`f_user_id`);

-- query: zokwt.coop_missions.create
create table if not exists `coop_missions` (
  `coop_mission_id` integer primary key autoincrement,
  `owner_player_id` bigint unsigned not null,
  `mission_code` int unsigned not null,
  `flag` int unsigned not null,
  `create_date` datetime not null,
  foreign key (`owner_player_id`) references `players` (`player_id`)
);

-- query: zokwt.coop_missions.add_owner_index
create index if not exists `coop_missions_owner` on `coop_missions` (`owner_player_id`);

-- query: zokwt.coop_mission_members.create
-- The members of the room when its owner started the mission: the players whose result of it counts. The rows go
-- with the mission and with the player.
create table if not exists `coop_mission_members` (
  `f_coop_mission_id` bigint unsigned not null,
  `f_player_id` bigint unsigned not null,
  primary key (`f_coop_mission_id`, `f_player_id`),
  foreign key (`f_coop_mission_id`) references `coop_missions` (`coop_mission_id`) on delete cascade,
  foreign key (`f_player_id`) references `players` (`player_id`) on delete cascade
);

-- query: zokwt.coop_mission_members.add_player_index
create index if not exists `coop_mission_members_player` on `coop_mission_members` (`f_player_id`);

-- query: zokwt.coop_mission_results.create
-- f_coop_mission_id: the started co-op mission that the result reports (NULL for a restored result, or once that
-- mission is deleted); a player reports a started mission once.
create table if not exists `coop_mission_results` (
  `coop_mission_result_id` integer primary key autoincrement,
  `f_player_id` bigint unsigned not null,
  `f_coop_mission_id` bigint unsigned default null,
  `mission_code` int unsigned not null,
  `mission_type` int unsigned not null,
  `clear_rank` int unsigned not null,
  `score` int unsigned not null,
  `personal_score` int unsigned not null,
  `waves` int unsigned not null,
  `rescue` int unsigned not null,
  `create_date` datetime not null,
  unique (`f_coop_mission_id`, `f_player_id`),
  foreign key (`f_player_id`) references `players` (`player_id`),
  foreign key (`f_coop_mission_id`) references `coop_missions` (`coop_mission_id`) on delete set null
);

-- query: zokwt.coop_mission_results.add_player_index
create index if not exists `coop_mission_results_player` on `coop_mission_results` (`f_player_id`);

-- query: zokwt.matching_rooms.create
create table if not exists `matching_rooms` (
  `room_id` integer primary key autoincrement,
  `owner_player_id` bigint unsigned not null unique,
  `lock_player_id` bigint unsigned default null,
  `f_coop_mission_id` bigint unsigned default null,
  `max_slot` int unsigned not null,
  `region_matching_level` int unsigned not null,
  `flag_attr` int unsigned not null,
  `flag_filter` int unsigned not null,
  `status` int unsigned not null default 0,
  `reserve_num` int unsigned not null default 0,
  `password` varchar(128) default null,
  `int_attr_01` bigint not null default 0,
  `int_attr_02` bigint not null default 0,
  `int_attr_03` bigint not null default 0,
  `int_attr_04` bigint not null default 0,
  `int_attr_05` bigint not null default 0,
  `int_attr_06` bigint not null default 0,
  `int_attr_07` bigint not null default 0,
  `int_attr_08` bigint not null default 0,
  `int_attr_09` bigint not null default 0,
  `int_attr_10` bigint not null default 0,
  `int_attr_11` bigint not null default 0,
  `int_attr_12` bigint not null default 0,
  `int_attr_13` bigint not null default 0,
  `int_attr_14` bigint not null default 0,
  `int_attr_15` bigint not null default 0,
  `int_attr_16` bigint not null default 0,
  `bin_attr_01` varchar(512) default null,
  `bin_attr_02` varchar(512) default null,
  `create_date` datetime not null,
  foreign key (`owner_player_id`) references `players` (`player_id`),
  foreign key (`f_coop_mission_id`) references `coop_missions` (`coop_mission_id`) on delete set null
);

-- query: zokwt.matching_members.create
create table if not exists `matching_members` (
  `member_id` integer primary key autoincrement,
  `f_room_id` bigint unsigned not null,
  `f_player_id` bigint unsigned not null unique,
  `migration_sequence` int unsigned default 0,
  `member_data` varchar(256) default null,
  `create_date` datetime not null,
  foreign key (`f_room_id`) references `matching_rooms` (`room_id`),
  foreign key (`f_player_id`) references `players` (`player_id`)
);

-- query: zokwt.matching_members.add_room_index
create index if not exists `matching_members_room` on `matching_members` (`f_room_id`);

-- query: zokwt.defense_missions.create
create table if not exists `defense_missions` (
  `defense_mission_id` integer primary key autoincrement,
  `f_player_id` bigint unsigned not null,
  `mission_code` int unsigned not null,
  `current_wave` int unsigned default 0,
  `clear_rank` int unsigned default 0,
  `result` int unsigned default 0,
  `total_score` int unsigned default 0,
  `start_date` datetime not null,
  `next_wave_date` datetime not null,
  `end_date` datetime not null,
  foreign key (`f_player_id`) references `players` (`player_id`)
);

-- query: zokwt.defense_missions.add_player_index
create index if not exists `defense_missions_player` on `defense_missions` (`f_player_id`);

-- query: zokwt.defense_mission_waves.create
create table if not exists `defense_mission_waves` (
  `defense_mission_wave_id` integer primary key autoincrement,
  `f_defense_mission_id` bigint unsigned not null,
  `wave` int unsigned not null,
  `total_score` int unsigned not null,
  `result` int unsigned not null,
  `start_date` datetime not null,
  `end_date` datetime not null,
  `params` blob default null,
  `injury_crew_list` blob default null,
  `broken_facility_list` blob default null,
  `reward_list` blob default null,
  foreign key (`f_defense_mission_id`) references `defense_missions` (`defense_mission_id`)
);

-- query: zokwt.defense_mission_waves.add_mission_index
create index if not exists `defense_mission_waves_mission` on `defense_mission_waves` (`f_defense_mission_id`);

-- query: zokwt.boosts.create
create table if not exists `boosts` (
  `boost_id` integer primary key autoincrement,
  `f_user_id` bigint unsigned not null,
  `boost_type` int unsigned not null,
  `duration` int unsigned not null,
  `mag1` int unsigned not null,
  `mag2` int unsigned not null,
  `expire_date` datetime not null,
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.boosts.add_user_index
create index if not exists `boosts_user` on `boosts` (`f_user_id`);

-- query: zokwt.challenge_task_orders.create
create table if not exists `challenge_task_orders` (
  `task_order_id` integer primary key autoincrement,
  `f_player_id` bigint unsigned not null,
  `task_id` int unsigned not null,
  `is_complete` boolean not null default false,
  `progress` int unsigned not null default 0,
  `expire_date` datetime not null,
  unique (`f_player_id`, `task_id`, `expire_date`),
  foreign key (`f_player_id`) references `players` (`player_id`)
);

-- query: zokwt.wicked_reports.create
create table if not exists `wicked_reports` (
  `report_id` integer primary key autoincrement,
  `target_user_id` bigint unsigned not null,
  `source_user_id` bigint unsigned not null,
  `report_type_01` int unsigned not null default 0,
  `report_type_02` int unsigned not null default 0,
  `report_type_03` int unsigned not null default 0,
  `report_type_04` int unsigned not null default 0,
  `report_type_05` int unsigned not null default 0,
  `report_date` datetime not null
);
