export { AdminDashboard, adminTabForPage } from './admin-dashboard';
