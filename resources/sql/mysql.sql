-- Named queries of the MySQL backend.

-- query: zokwt.variables.create
create table if not exists `variables` (
  `id` bigint unsigned not null auto_increment,
  `variable_name` varchar(256) not null unique,
  `variable_value` json not null,
  primary key (`id`)
);
