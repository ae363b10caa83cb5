-- Named queries of the MySQL backend.

-- query: zokwt.variables.create
create table if not exists `variables` (
  `id` bigint unsigned not null auto_increment,
  `variable_name` varchar(256) not null unique,
  `variable_value` json not null,
  primary key (`id`)
);

-- query: zokwt.players.create
create table if not exists `players` (
  `player_id` bigint unsigned not null auto_increment,
  `f_user_id` bigint unsigned not null,
  `player_index` bigint unsigned default 0,
  `player_creation_date` datetime not null,
  `nameplate` int unsigned default 0,
  `gimmick_info` varchar(64) default null,
  `crew_levels` varchar(64) default null,
  `defense_mission_info` varchar(64) default null,
  `communication_gesture_info` varchar(64) default null,
  `mission_record_list` varchar(64) default null,
  `replay_info_list` varchar(64) default null,
  `avatar` varchar(256) default null,
  `quest_record_list` varchar(480) default null,
  `loadout_list` blob default null,
  `mission_info` blob default null,
  `player_inventory` blob default null,
  `gimmick_data_afghan` blob default null,
  `gimmick_data_africa` blob default null,
  `player_play_record` blob default null,
  `base_resources` blob default null,
  `story_unlock_info` blob default null,
  `stackable_item_list` blob default null,
  `inventory_resource_list` blob default null,
  `battle_pack_list` blob default null,
  `map_unlock_list_afghan` blob default null,
  `map_unlock_list_africa` blob default null,
  `nonstackable_item_list` mediumblob default null,
  `building_info_afghan` mediumblob default null,
  primary key (`player_id`),
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.players.remove_insert_trigger
drop trigger if exists `players_insert_trigger`;

-- query: zokwt.players.add_insert_trigger
create trigger `players_insert_trigger` before insert on `players` for each row
begin
  declare player_count bigint unsigned;
  select count(*) into player_count from `players` where `players`.`f_user_id` = new.`f_user_id`;
  set new.`player_index` = player_count;
end

-- query: zokwt.users.add_player_foreign_key
alter table `users` add constraint `current_player_id_fk` foreign key (`current_player_id`) references `players` (`player_id`);

-- query: zokwt.users.remove_update_trigger
drop trigger if exists `users_update_trigger`;

-- query: zokwt.users.add_update_trigger
create trigger `users_update_trigger` before update on `users` for each row
begin
  if new.`current_player_id` is not null and not exists (
    select 1 from `players` where `players`.`player_id` = new.`current_player_id` and `players`.`f_user_id` = new.`user_id`
  ) then
    signal sqlstate '45000' set message_text = 'current_player_id check fail';
  end if;
end

-- query: zokwt.users.create
create table if not exists `users` (
	`user_id`		bigint unsigned not null auto_increment,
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
	`user_inventory`	blob default null,
	primary key (`user_id`)
);

-- query: zokwt.auth_tokens.create
create table if not exists `auth_tokens` (
	`id`		bigint unsigned not null auto_increment,
	`type`		int unsigned not null,
	`account_id`	bigint unsigned not null unique,
	`token_hash`	char(64) default null unique,
	`expire_date`	datetime not null,
	primary key (`id`)
)

-- query: zokwt.rankings.create
create table if not exists `rankings` (
	`ranking_id`		bigint unsigned not null auto_increment,
	`f_user_id`		bigint unsigned not null,
	`ranking_type`		int unsigned not null,
	`ranking_state`		int unsigned not null default 0,
	`player_rank`		bigint unsigned not null default 0,
	`player_rank_number`	bigint unsigned not null default 0,
	`points`		int not null default 0,
	primary key (`ranking_id`),
	unique key `unique_player_rankings_type` (`f_user_id`, `ranking_type`),
	foreign key (`f_user_id`) references `users`(`user_id`)
)

-- query: zokwt.shop_purchases.create
create table if not exists `shop_purchases` (
  `purchase_id` bigint unsigned not null auto_increment,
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
  primary key (`purchase_id`),
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.shop_purchases.add_user_index
-- The foreign key indexes f_user_id already.
do 0

-- query: zokwt.present_box_entries.create
create table if not exists `present_box_entries` (
  `present_id` bigint unsigned not null auto_increment,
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
  primary key (`present_id`),
  foreign key (`f_user_id`) references `users` (`user_id`)
);

-- query: zokwt.present_box_entries.add_user_index
-- The foreign key indexes f_user_id already.
do 0
