export { AdminDashboard, adminTabForPage, type AdminDashboardProps, type AdminTab } from './admin-dashboard';
