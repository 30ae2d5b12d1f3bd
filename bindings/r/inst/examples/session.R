library(hazkit)  # the package carries both builds and loads the full one

# Kaplan-Meier curves of the aml trial (survival's data) by maintenance
# chemotherapy: n, events, the median and its 95% band per arm.
fit <- hz_survfit(Surv(time, status) ~ x, data = survival::aml)
fit

# Survival at chosen weeks, and the weeks by which a quarter and a half of
# each arm have relapsed.
summary(fit, times = c(12, 24, 36))
quantile(fit, c(0.25, 0.5))

# Steps, 95% bands, censored times as +, one curve per arm, a legend.
plot(fit, xlab = "Weeks", main = "aml: maintained or not")

# Nelson-Aalen: the variance reported is the library's, sum d(r-d)/r^3;
# na.variance = "poisson" gives survfit's, sum d/r^2.
na <- hz_survfit(Surv(time, status) ~ 1, data = survival::aml, type = "nelson-aalen")
na
tail(na$curves[[1]]$table[, c("time", "n.risk", "n.event", "cumhaz", "variance")], 3)

# Underneath: the data prepared for the routines (sorted by time, distinct
# times ranked) and the library's Kaplan-Meier, one row per distinct time.
d <- hz_prepare(survival::aml$time, survival::aml$status)
d
km <- hz_kaplan_meier(d)
head(km, 4)
hz_library()$build
